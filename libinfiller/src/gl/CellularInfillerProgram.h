// The fragment program "libfdm_cellular_infiller" of the cellular infillers:
// the common header, one optional slot per built-in infill kind's block, the
// custom text of a shader infiller, and the common main that colours each
// pixel of the layer's picture with the cell of its world point (mm).
#pragma once

#include "Cadmo/GLHelpers/AutoBindShader.h"

#include <string>

// The 62 uniforms, in the order they are looked up. A uniform that the
// assembled program does not declare has no location; setting it does nothing.
#define CELLULAR_INFILLER_PARAMETERS(X)                                                                \
  /* common header */                                                                                  \
  X(u_GridSize) X(u_WorldTrl) X(u_WorldScl) X(u_Dir) X(u_Phase)                                        \
  X(u_Density) X(u_Density_type) X(u_Density_min_max) X(u_Density_trl) X(u_Density_scl)                \
  X(u_Nozzle_diameter) X(u_Layer_height)                                                               \
  /* foam block */                                                                                     \
  X(u_Angle) X(u_Angle_type) X(u_Angle_min_max) X(u_Angle_trl) X(u_Angle_scl)                          \
  X(u_Shrink) X(u_Shrink_type) X(u_Shrink_min_max) X(u_Shrink_trl) X(u_Shrink_scl)                     \
  X(cell_mm) X(width_adjust) X(aniso_adjust) X(u_apex) X(u_base_height) X(u_radius)                    \
  X(u_Ordering) X(num_cell_ordering)                                                                   \
  /* phasor block */                                                                                   \
  X(u_Kernels) X(u_KernelsOrtho) X(u_densityBuffer) X(u_orientationBuffer) X(u_divBuffer)              \
  X(u_min_density)                                                                                     \
  X(u_density_size) X(u_density_world_extent) X(u_density_world_corner) X(u_density_type)              \
  X(u_density_min) X(u_density_max) X(u_density_val)                                                   \
  X(u_orientation_size) X(u_orientation_world_extent) X(u_orientation_world_corner)                    \
  X(u_orientation_type) X(u_orientation_min) X(u_orientation_max) X(u_orientation_val)                 \
  X(u_div_size) X(u_div_world_extent) X(u_div_world_corner) X(u_div_type)                              \
  X(u_div_min) X(u_div_max) X(u_div_val)                                                               \
  X(u_GridX) X(u_GridY) X(u_GridZ) X(u_GridCorner) X(u_GridExtent)

namespace AutoBindShader {

class libfdm_cellular_infiller
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;

  static constexpr const char *name = "libfdm_cellular_infiller";
  static constexpr int numParameters = 62;

#define CELLULAR_INFILLER_DECLARE(n) Cadmo::GLHelpers::GLParameter n;
  CELLULAR_INFILLER_PARAMETERS(CELLULAR_INFILLER_DECLARE)
#undef CELLULAR_INFILLER_DECLARE

  // Program options, set by the infill kind before the program is built.
  bool m_UseVaryingBlock = false;
  bool m_UsePolyFoamBlock = false;
  bool m_UsePhasorBlock = false;
  // GLSL text inserted after the blocks as it is (a shader infiller's cell
  // function).
  std::string m_CustomSource;

  // The uniform names in lookup order.
  static const char *const *parameterNames();

  std::string vertexSource() const;
  std::string fragmentSource() const;
  void bindParameters(t_Program &program, bool first);
};

} // namespace AutoBindShader

// The program as the context holds it: built by init(), bound by begin().
using CellularInfillerProgram = AutoBindShader::Shader<AutoBindShader::libfdm_cellular_infiller>;
