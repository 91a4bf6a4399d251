/*
 * Builds the GPU data of the phasor plates and binds it for drawing. setParameters stores the
 * processing box; prepareInfill samples the settings into three field buffers and makes two kernel
 * sets over that box, whose phases optimize aligns with compute dispatches. setupContext_prePass
 * then binds these five buffers as images and passes their sizes and ranges as uniforms. The box
 * must therefore be set before the preparation, and the preparation must be done before the first
 * pass, which throws otherwise.
 */
#include "gl/PhasorPlateInfiller.h"


#include "MetricsAM.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/GLHelpers/MemoryBarrier.h"
#include "Cadmo/GLHelpers/ShaderSource.h"
#include "Cadmo/Memory/Array.h"
#include "Cadmo/System/Console.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>

using Cadmo::Errors::Fatal;
using Cadmo::GLHelpers::GLTexBuffer;
using Cadmo::Math::v3f;

namespace {
#include "infiller/phasoropt3D_pieces.inc"

// The buffers are created with the same format that bindImage names; the two must change together.
constexpr unsigned FormatR32F = GL_R32F;

// Writes 'values' from offset 0 of 'buffer'.
void uploadFloats(GLTexBuffer &buffer, const std::vector<float> &values)
{
  if (values.empty()) {
    return;
  }
  Cadmo::Memory::Array::Array<float> arr(uint32_t(values.size()));
  std::memcpy(arr.data(), values.data(), values.size() * sizeof(float));
  buffer.upload(arr);
}

// Image binding takes the texture name of the buffer (texId), while readBack needs the buffer
// object itself (glId). The unit must equal the integer set in the matching image uniform.
void bindImage(unsigned unit, const GLTexBuffer &buffer)
{
  glBindImageTexture(unit, buffer.texId(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32F);
}

void unbindImage(unsigned unit) { glBindImageTexture(unit, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32F); }

} // namespace

// ---- field buffers ------------------------------------------------------------

void PhasorPlateInfiller::FieldBuffer::upload(const Phasor::FieldSamples &s)
{
  m_Val = s.val;
  m_Size = s.size;
  m_WorldExtent = s.worldExtent;
  m_WorldCorner = s.worldCorner;
  m_Min = s.min;
  m_Max = s.max;
  m_Type = s.type;
  // With no texels the size is still one float, 4 bytes, because a buffer texture needs storage to
  // be bound as an image. uploadFloats then writes nothing into it.
  const unsigned bytes = unsigned(std::max<size_t>(s.texels.size(), 1) * sizeof(float));
  m_Buffer = Cadmo::Memory::Pointer::AutoPtr<GLTexBuffer>(new GLTexBuffer(bytes, FormatR32F));
  uploadFloats(*m_Buffer, s.texels);
}

// ---- the compute program ---------------------------------------------------------

std::string PhasorPlateInfiller::KernelProgram::source()
{
  // GLSL wants #version ahead of all other code, so it goes in front of the loaded text. 430 is
  // the first core version with compute shaders.
  return "#version 430\n" + Cadmo::GLHelpers::loadShaderSource(phasoropt3D_phasoropt);
}

void PhasorPlateInfiller::KernelProgram::build()
{
  // The text is held in a local so that the pointer passed to init stays valid during the call.
  const std::string text = source();
  m_Compute.init(text.c_str());
  u_Kernels.init(m_Compute, "u_Kernels");
  u_GridX.init(m_Compute, "u_GridX");
  u_GridY.init(m_Compute, "u_GridY");
  u_GridZ.init(m_Compute, "u_GridZ");
  u_Parity.init(m_Compute, "u_Parity");
}

// ---- kernel sets -------------------------------------------------------------------

void PhasorPlateInfiller::KernelBuffer::initKernels(const v3f &gridSize, const v3f &baseDir, int seed)
{
  buildKernels(gridSize, baseDir, seed);
  try {
    const std::vector<float> packed = packedKernels();
    // 256 bytes per cell; one cell's worth at least so that the image exists.
    const unsigned bytes = unsigned(std::max<size_t>(packed.size(), Phasor::FloatsPerCell) * sizeof(float));
    // The old storage is released before a new size is set, so that the set can be initialised
    // again with another grid.
    m_Buffer.terminate();
    m_Buffer.init(bytes, FormatR32F);
    uploadFloats(m_Buffer, packed);
    // Built in a local and moved in last: if the build throws, m_Program keeps what it held
    // before.
    std::unique_ptr<KernelProgram> program = std::make_unique<KernelProgram>();
    program->build();
    m_Program = std::move(program);
  } catch (const Fatal &e) {
    using namespace Cadmo::System;
    // Reported here and thrown again, so the caller still sees the failure.
    std::cerr << Console::red << e.message() << Console::gray << std::endl;
    throw;
  }
}

void PhasorPlateInfiller::KernelBuffer::optimize()
{
  // Without a program or with an empty grid there is nothing to align, and no GL call is made.
  if (!m_Program || m_GridX <= 0 || m_GridY <= 0 || m_GridZ <= 0) {
    return;
  }
  KernelProgram &p = *m_Program;
  p.m_Compute.begin();
  // Unit 0 is used only during the alignment; the drawing pass uses units 1 to 5.
  bindImage(0, m_Buffer);
  p.u_Kernels.set(0);
  p.u_GridX.set(m_GridX);
  p.u_GridY.set(m_GridY);
  p.u_GridZ.set(m_GridZ);
  // A pass is one dispatch per parity class of the cells (x fastest), one work
  // group per cell of the class, the cell given by the group's coordinates, so
  // that no axis exceeds the 65,535 groups GL guarantees per dimension. Two
  // cells of a class are two or more apart along some axis, never neighbours:
  // within a dispatch no group reads a phase another one writes, and the
  // phases are the same whatever order the groups run in.
  for (int pass = 0; pass < OptimizePasses; ++pass) {
    for (int parity = 0; parity < 8; ++parity) {
      // The three bits of parity are the first cell of the class along x, y and z: parity 5 is (1,
      // 0, 1), the cells with odd x, even y and odd z.
      const Cadmo::Math::v3i first(parity & 1, (parity >> 1) & 1, (parity >> 2) & 1);
      // Counts every second cell from the first one: of 5 cells along x, start 0 gives 3 (0, 2, 4)
      // and start 1 gives 2 (1, 3).
      const Cadmo::Math::v3i groups((m_GridX - first[0] + 1) / 2, (m_GridY - first[1] + 1) / 2,
                                    (m_GridZ - first[2] + 1) / 2);
      // Happens for the odd classes of an axis with a single cell, where (1 - 1 + 1) / 2 is 0.
      if (groups[0] == 0 || groups[1] == 0 || groups[2] == 0) {
        continue;
      }
      p.u_Parity.set(first);
      p.m_Compute.run(groups);
      // Image writes are not ordered between dispatches by themselves. Without this barrier the
      // next class could read phases from before this one.
      Cadmo::GLHelpers::memoryBarrierSynced(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    }
  }
  unbindImage(0);
  p.m_Compute.end();
  // Waits for the dispatches to complete, so the alignment has finished on the GPU when the method
  // returns.
  glFinish();
  CADMO_GL_CHECK_ERROR;
}

std::vector<float> PhasorPlateInfiller::KernelBuffer::readBack() const
{
  // Sized by the kernels and not by the buffer, which holds one cell's worth of storage even when
  // there are none.
  std::vector<float> out(size_t(m_NumKernels) * Phasor::FloatsPerKernel, 0.0f);
  if (out.empty()) {
    return out;
  }
  // Makes the phases written through images by the compute program visible to glGetBufferSubData.
  glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
  glBindBuffer(GL_TEXTURE_BUFFER, m_Buffer.glId());
  glGetBufferSubData(GL_TEXTURE_BUFFER, 0, GLsizeiptr(out.size() * sizeof(float)), out.data());
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  return out;
}

// ---- the infiller ------------------------------------------------------------------

void PhasorPlateInfiller::setParameters(const v3f &processingCorner, const v3f &processingSize, const v3f &tightCorner,
                                        const v3f &tightSize, const v3f &contoursCorner, const v3f &contoursSize)
{
  CellularInfiller::setParameters(processingCorner, processingSize, tightCorner, tightSize, contoursCorner,
                                  contoursSize);
  // Kept here because prepareInfill changes its copy of the size.
  m_BoxMin = processingCorner;
  m_BoxSize = processingSize;
}

EnumerableSettings::NfoPtr PhasorPlateInfiller::requireSetting(const char *prefix, int brush) const
{
  if (m_Metrics == nullptr) {
    throw Fatal("[PhasorPlateInfiller] no settings were given");
  }
  // The brush number completes the name: "phasor_seed_" and brush 1 give "phasor_seed_1".
  const std::string name = prefix + std::to_string(brush);
  EnumerableSettings::NfoPtr s = m_Metrics->findSettingData(name);
  if (s.isNull()) {
    throw Fatal("[PhasorPlateInfiller] setting '%s' is not registered", name.c_str());
  }
  return s;
}

void PhasorPlateInfiller::prepareInfill(int brush)
{
  CellularInfiller::prepareInfill(brush);
  // Later calls stop here, also for another brush, so the first brush prepared decides the kernels
  // and the field buffers.
  if (!m_Kernels.isNull()) {
    return;
  }
  // The box is widened to a square in x and y with its corner in place: 80 x 120 mm becomes 120 x
  // 120 mm. This has to come before the buffers and the grid, which are laid out over the new
  // size.
  const float side = std::max(m_BoxSize[0], m_BoxSize[1]);
  m_BoxSize[0] = side;
  m_BoxSize[1] = side;
  // All settings are fetched before any buffer is made, so a missing one throws before GPU work
  // starts.
  const auto phi = requireSetting("phasor_infill_phi_", brush);
  const auto theta = requireSetting("phasor_infill_theta_", brush);
  const auto iso = requireSetting("phasor_infill_iso_", brush);
  const auto density = requireSetting("infill_percentage_", brush);
  const auto seedSetting = requireSetting("phasor_seed_", brush);
  // One seed serves the whole object, so the setting is read at height 0 and rounded to the
  // nearest integer.
  const int seed = int(std::lround(EnumerableSettings::valueAtHeight(0.0, seedSetting)));

  m_DensityBuffer.upload(Phasor::densityBuffer(density));
  m_OrientationBuffer.upload(Phasor::orientationBuffer(phi, theta, m_BoxMin, m_BoxSize));
  m_DivBuffer.upload(Phasor::divBuffer(m_BoxMin, m_BoxSize));

  Cadmo::Memory::Pointer::AutoPtr<KernelBuffer> main(new KernelBuffer(m_BoxMin, phi, theta, iso, density));
  m_KernelCellSize = main->cellSize();
  // The size of the box in cells: at a minimum density of 30 a cell is 150 / 30 = 5 mm, and 120 mm
  // take 24 cells.
  const v3f grid(m_BoxSize[0] / m_KernelCellSize, m_BoxSize[1] / m_KernelCellSize, m_BoxSize[2] / m_KernelCellSize);
  main->initKernels(grid, v3f(1.0f, 0.0f, 0.0f), seed);
  main->optimize();
  Cadmo::Memory::Pointer::AutoPtr<KernelBuffer> ortho(new KernelBuffer(m_BoxMin, phi, theta, iso, density));
  // Same grid, settings and seed as the main set; only the base direction differs, z instead of x.
  // The drawing pass relies on this when it passes one grid for both sets.
  ortho->initKernels(grid, v3f(0.0f, 0.0f, 1.0f), seed);
  ortho->optimize();
  // Assigned only after both sets are aligned. If a step above throws, m_Kernels stays null and
  // the next call prepares everything again.
  m_Kernels = main;
  m_KernelsOrtho = ortho;
}

void PhasorPlateInfiller::setupContext_preCompile(CellularInfillerContext &context, int /*brush*/)
{
  // Has to be set before the program is compiled, since it decides which code goes into it.
  context.m_Program.m_UsePhasorBlock = true;
}

void PhasorPlateInfiller::setupContext_preShader(CellularInfillerContext &context, int brush)
{
  const EnumerableSettings::NfoPtr density = requireSetting("infill_percentage_", brush);
  context.addDensityTexture("u_Density", density);
}

void PhasorPlateInfiller::setupContext_prePass(CellularInfillerContext &context, int /*pass*/, int /*slice*/,
                                               float /*z*/, int /*brush*/)
{
  // The density texture may be absent or null, in which case there is nothing to bind.
  if (!context.m_Textures.empty() && !context.m_Textures[0].isNull()) {
    context.bindTexture(0);
  }
  // Kernels that are present also mean that the three field buffers exist, because prepareInfill
  // uploads those first. The dereferences below depend on it.
  if (m_Kernels.isNull() || m_KernelsOrtho.isNull()) {
    throw Fatal("[PhasorPlateInfiller] the kernels are not prepared");
  }
  auto &prog = context.m_Program;
  bindImage(e_KernelsUnit, m_Kernels->buffer());
  bindImage(e_KernelsOrthoUnit, m_KernelsOrtho->buffer());
  prog.u_Kernels.set(int(e_KernelsUnit));
  prog.u_KernelsOrtho.set(int(e_KernelsOrthoUnit));
  CADMO_GL_CHECK_ERROR;
  bindImage(e_DensityUnit, *m_DensityBuffer.m_Buffer);
  bindImage(e_OrientationUnit, *m_OrientationBuffer.m_Buffer);
  bindImage(e_DivUnit, *m_DivBuffer.m_Buffer);
  prog.u_densityBuffer.set(int(e_DensityUnit));
  prog.u_orientationBuffer.set(int(e_OrientationUnit));
  prog.u_divBuffer.set(int(e_DivUnit));
  CADMO_GL_CHECK_ERROR;
  // The buffer keeps its size as a tuple of int32_t, while the uniforms take a v3i.
  auto sizeOf = [](const FieldBuffer &b) { return Cadmo::Math::v3i(b.m_Size[0], b.m_Size[1], b.m_Size[2]); };
  prog.u_density_size.set(sizeOf(m_DensityBuffer));
  prog.u_density_world_extent.set(m_DensityBuffer.m_WorldExtent);
  prog.u_density_world_corner.set(m_DensityBuffer.m_WorldCorner);
  prog.u_density_type.set(int(m_DensityBuffer.m_Type));
  prog.u_density_min.set(m_DensityBuffer.m_Min);
  prog.u_density_max.set(m_DensityBuffer.m_Max);
  prog.u_density_val.set(m_DensityBuffer.m_Val);
  // Taken from the main set but valid for both, since both are constructed from the same density
  // setting.
  prog.u_min_density.set(m_Kernels->minDensity());
  CADMO_GL_CHECK_ERROR;
  prog.u_orientation_size.set(sizeOf(m_OrientationBuffer));
  prog.u_orientation_world_extent.set(m_OrientationBuffer.m_WorldExtent);
  prog.u_orientation_world_corner.set(m_OrientationBuffer.m_WorldCorner);
  prog.u_orientation_type.set(int(m_OrientationBuffer.m_Type));
  prog.u_orientation_min.set(m_OrientationBuffer.m_Min);
  prog.u_orientation_max.set(m_OrientationBuffer.m_Max);
  prog.u_orientation_val.set(m_OrientationBuffer.m_Val);
  CADMO_GL_CHECK_ERROR;
  prog.u_div_size.set(sizeOf(m_DivBuffer));
  prog.u_div_world_extent.set(m_DivBuffer.m_WorldExtent);
  prog.u_div_world_corner.set(m_DivBuffer.m_WorldCorner);
  prog.u_div_type.set(int(m_DivBuffer.m_Type));
  prog.u_div_min.set(m_DivBuffer.m_Min);
  prog.u_div_max.set(m_DivBuffer.m_Max);
  prog.u_div_val.set(m_DivBuffer.m_Val);
  CADMO_GL_CHECK_ERROR;
  prog.u_GridX.set(m_Kernels->gridX());
  prog.u_GridY.set(m_Kernels->gridY());
  prog.u_GridZ.set(m_Kernels->gridZ());
  CADMO_GL_CHECK_ERROR;
  prog.u_GridCorner.set(m_BoxMin);
  const float c = m_Kernels->cellSize();
  // Whole cells times the cell size, 24 x 5 = 120 mm, and not m_BoxSize, which need not be a whole
  // number of cells. Extent and cell counts thus describe the same grid.
  prog.u_GridExtent.set(v3f(float(m_Kernels->gridX()) * c, float(m_Kernels->gridY()) * c, float(m_Kernels->gridZ()) * c));
}
