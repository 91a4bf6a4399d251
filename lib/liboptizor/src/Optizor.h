// Optizor: the orientation-field optimiser. A grid of cells, each holding a
// plane-wave kernel (angle and phase in radians, in a 32-bit word on the
// GPU), is optimised over a pyramid of levels so that free kernels agree with
// the constrained ones and their waves join into continuous, evenly spaced
// bands. The field spans [0, 1] along each axis; m_Freq is in radians per
// unit of that span. The caller's OpenGL 4.3 context must be current.
#pragma once

#include "Cadmo/GLHelpers/GLBuffer.h"
#include "Cadmo/Image/Image.h"
#include "Cadmo/Memory/Pointer.h"

#include <cstdint>
#include <memory>
#include <vector>

class Optizor
{
public:
  // One constraint per finest cell: the angle (radians) and the mode (1:
  // angle fixed, 2: phase fixed, 3: both; other values count as free).
  struct s_angle
  {
    float angle = 0.0f;
    int mode = 0;
  };

  // One pyramid level: its size in cells and one kernel word per cell,
  // row-major, in a shader-storage buffer.
  struct s_layer
  {
    int size[2] = {0, 0};
    Cadmo::GLHelpers::GLBuffer buffer;
  };

  // The holder of the programs (InternalContext).
  class Context
  {
  public:
    virtual ~Context() {}
  };

  // Owns the four programs.
  class InternalContext;

  using ImagePtr = Cadmo::Memory::Pointer::AutoPtr<Cadmo::Image::ImageRGBA>;

  Optizor();
  virtual ~Optizor();
  Optizor(const Optizor &) = delete;
  Optizor &operator=(const Optizor &) = delete;

  // The field code of an angle (radians) folded into [-pi/2, pi/2]: 15 bits.
  static int encodeAngle(double a);
  // The kernel word of an angle code, a phase code and a mode.
  static uint32_t kernelWord(int angleCode, int phaseCode, int mode);

  // Optimises a field of width x height cells: builds the pyramid, uploads
  // the kernels, restricts, prolongs and corrects. Fatal when a size is
  // below 1. A non-square field is optimised after a warning.
  void run(int width, int height);
  // The finest level after a run as w x h pixels: (0,0,0,0) in the negative
  // half of the wave, (255,255,255,255) in the positive half. Pixel (x, y)
  // covers the field point ((x + 0.5)/w, (y + 0.5)/h).
  ImagePtr renderStripes(int w, int h);
  // The same kind of image holding the line-density measure (alpha 255).
  ImagePtr renderDistortion(int w, int h);

  // ---- inputs, set by the owner before run ----
  int m_NumCorrections = 8;
  double m_Freq = 0.0;
  int m_UseAngles = 0; // 0: every kernel free with m_Angle; 1: m_Angles
  int m_Width = 0;
  int m_Height = 0;
  float m_Angle = 0.0f;
  double m_Phase = 0.0;
  std::vector<s_angle> m_Angles;

  // ---- the pyramid, the finest level first ----
  std::vector<std::shared_ptr<s_layer>> m_OptimizationLevels;

private:
  void init();
  void initKernels();
  void restrictLevel(int level);
  void prolongLevel(int level);
  void correctLevel(int level);
  void renderField(const float color[4], int showDistortion);
  ImagePtr renderImage(int w, int h, int showDistortion);

  class Quad;
  std::unique_ptr<Context> m_Context;
  std::unique_ptr<Quad> m_Quad;
};
