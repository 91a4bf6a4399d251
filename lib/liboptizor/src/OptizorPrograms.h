// The four programs of the orientation-field optimiser: sh_down restricts a
// level of the kernel pyramid into the next coarser one, sh_up prolongs it
// back, sh_correct smooths a level in place from its four neighbours (compute
// programs, one invocation per cell), and sh_render draws the finest level as
// stripes or as a line-density measure over a unit-square quad.
#pragma once

#include "Cadmo/GLHelpers/AutoBindShader.h"

#include <string>

namespace AutoBindShader {

// sh_down and sh_up: the finer level on binding 0 (Higher), the coarser on 1
// (Lower); LSize and HSize are the coarser and finer sizes in cells.
class sh_down
{
public:
  typedef Cadmo::GLHelpers::GLCompute t_Program;
  static constexpr const char *name = "sh_down";

  Cadmo::GLHelpers::GLParameter LSize, HSize, Level, Freq;

  std::string computeSource() const;
  void bindParameters(t_Program &program, bool first);
};

class sh_up
{
public:
  typedef Cadmo::GLHelpers::GLCompute t_Program;
  static constexpr const char *name = "sh_up";

  Cadmo::GLHelpers::GLParameter LSize, HSize, Level, Freq;

  std::string computeSource() const;
  void bindParameters(t_Program &program, bool first);
};

// One level on binding 0 (Kernels), of Size cells.
class sh_correct
{
public:
  typedef Cadmo::GLHelpers::GLCompute t_Program;
  static constexpr const char *name = "sh_correct";

  Cadmo::GLHelpers::GLParameter Size, Sub, Level, Freq;

  std::string computeSource() const;
  void bindParameters(t_Program &program, bool first);
};

// The finest level on binding 0 (Kernels); Color multiplies the positive
// half of the wave; ShowDistortion 1 draws the line-density measure instead.
class sh_render
{
public:
  typedef Cadmo::GLHelpers::GLShader t_Program;
  static constexpr const char *name = "sh_render";

  Cadmo::GLHelpers::GLParameter Size, Color, ShowDistortion, Freq;

  std::string vertexSource() const;
  std::string fragmentSource() const;
  void bindParameters(t_Program &program, bool first);
};

} // namespace AutoBindShader
