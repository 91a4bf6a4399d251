// CellularInfiller: the base of the infills computed per pixel on the GPU. For
// each layer it draws the program "libfdm_cellular_infiller" over the box of
// the layer's surfaces (pixels of a fifth of the nozzle diameter divided by
// the sampling multiplier), reads the picture back, traces the borders between
// differently coloured cells and clips them to the surfaces: one group of open
// polylines per pass. Infill kinds take part through four operations: program
// options, context set-up, number of passes and per-pass set-up. Integer
// points count "xy_mm_per_int" mm from the processing box's corner.
#pragma once

#include "Infiller.h"
#include "gl/CellularInfillerContext.h"

#include <cstdint>
#include <memory>
#include <vector>

class CellularInfiller : public virtual Infiller
{
public:
  // The picture of one layer: its world box (mm), its pixel side (mm) and
  // its size in pixels.
  struct Picture
  {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float pixel = 0.0f;
    int w = 0;
    int h = 0;
  };

  CellularInfiller() = default;
  ~CellularInfiller() override;

  // The kinds' protocol, in this order.

  // Before the program is built: its options and custom text.
  virtual void setupContext_preCompile(CellularInfillerContext &context, int brush);
  // After the program is built and its uniforms looked up: textures and
  // constant uniforms (set between m_Program.begin and end; the program is
  // not bound here).
  virtual void setupContext_preShader(CellularInfillerContext &context, int brush);
  // Pictures per layer; asked before the first pass and after every pass.
  virtual int numPasses() = 0;
  // Before the draw of each pass, with the program bound and u_GridSize,
  // u_WorldScl and u_WorldTrl set: binds textures, sets per-pass uniforms.
  virtual void setupContext_prePass(CellularInfillerContext &context, int pass, int slice, float z,
                                    int brush) = 0;

  // Infiller operations.
  void setNumSlices(int numSlices) override;
  void setParameters(const Cadmo::Math::v3f &processingCorner, const Cadmo::Math::v3f &processingSize,
                     const Cadmo::Math::v3f &tightCorner, const Cadmo::Math::v3f &tightSize,
                     const Cadmo::Math::v3f &contoursCorner, const Cadmo::Math::v3f &contoursSize) override;
  // Creates the context, builds the program once for the brush and the quad.
  void prepareInfill(int brush) override;
  void releaseContext(int brush) override;
  void prepareLayer(unsigned slice, const int32_t *contoursRect, float z, double thickness, int brush) override;
  // False when the surfaces' box is less than two pixels wide or high (or
  // there is no surface); true otherwise. A layer whose percentage is below
  // 5 % gets no group. A pass that leaves no border inside the surfaces adds
  // no group; the others still do.
  bool generate(unsigned slice, float z, double thickness, int brush, const ClipperLib::Paths &surfaces,
                OutlineGroups &outlines) override;

  CellularInfillerContext *context() const { return m_Context.get(); }

protected:
  // The picture of the surfaces' box; false when there is no surface point.
  // Fatal naming the setting when a setting is missing or the picture would
  // exceed the GPU's largest texture.
  bool layerPicture(int brush, const ClipperLib::Paths &surfaces, Picture &picture) const;
  // Draws one pass and reads it back: w x h labels R + 256 G + 65536 B +
  // 2^24 A, row 0 at the bottom. The viewport is restored and no framebuffer
  // stays bound, exceptions included.
  void drawPass(const Picture &picture, int pass, int slice, float z, int brush, std::vector<int32_t> &labels);
  // The borders between labels as open polylines of integer points.
  void traceBorders(const Picture &picture, const std::vector<int32_t> &labels, ClipperLib::Paths &borders) const;
  // The parts of the borders inside the surfaces (even-odd), simplified
  // within one pixel diagonal; appended to 'inside'.
  void clipBorders(const Picture &picture, const ClipperLib::Paths &borders, const ClipperLib::Paths &surfaces,
                   ClipperLib::Paths &inside) const;

  std::unique_ptr<CellularInfillerContext> m_Context;
  int m_NumSlices = 0;
  Cadmo::Math::v2f m_Corner = Cadmo::Math::v2f(0.0f, 0.0f);
};
