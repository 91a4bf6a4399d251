// OptizorInfiller: infill lines that follow an orientation field (from the
// curved slicing surface, an image, or the brush's infill direction) at the
// spacing the brush's density asks for, optimised on the GPU by an Optizor.
// Every vertex of its outlines carries a flow ratio that thins the flow where
// lines crowd. Lengths in mm; outlines in integer units of "xy_mm_per_int".
// The caller's OpenGL 4.3 context must be current.
#pragma once

#include "Infiller.h"
#include "Optizor.h"

#include "Cadmo/Image/Image.h"

#include <string>
#include <vector>

class CurvedSlicingPlan;
class MetricsFDM;
struct ParameterNfo;

class OptizorInfiller : public virtual Infiller
{
public:
  explicit OptizorInfiller(const CurvedSlicingPlan *plan = nullptr);
  ~OptizorInfiller() override;

  void setNumSlices(int numSlices) override;
  void setParameters(const Cadmo::Math::v3f &processingCorner, const Cadmo::Math::v3f &processingSize,
                     const Cadmo::Math::v3f &tightCorner, const Cadmo::Math::v3f &tightSize,
                     const Cadmo::Math::v3f &contoursCorner, const Cadmo::Math::v3f &contoursSize) override;
  void prepareInfill(int brush) override;
  void releaseContext(int brush) override;
  void prepareLayer(unsigned slice, const int32_t *contoursRect, float z, double thickness, int brush) override;
  bool generateWithAttributes(unsigned slice, float z, double thickness, int brush,
                              const ClipperLib::Paths &surfaces, OutlineGroups &groups,
                              VertexAttributes &attributes) override;
  // Not offered: the outlines come with their flow ratios only.
  bool generate(unsigned slice, float z, double thickness, int brush, const ClipperLib::Paths &surfaces,
                OutlineGroups &groups) override;

  // The line density around pixel (px, py) of a density image: the mean red
  // byte of the non-zero pixels of the 15 x 15 window (outermost rows and
  // columns of the image excluded) over 127, times 1.5 when 15 or more are
  // 255; 1.0 when none counts.
  static float estimateLineDensity(int px, int py, const Cadmo::Image::ImageRGBA &image);
  // The slope (gx, gy) of a plan's top surface per plan cell (rows x columns,
  // row-major), 'scale' mm per height unit, box-filtered over the
  // (2 radius + 1)^2 cells around (clamped).
  static void computeGradientField(const CurvedSlicingPlan &plan, std::vector<float> &out, double scale,
                                   int radius);

  // ---- state, read by tests ----
  Cadmo::Memory::Pointer::AutoPtr<ParameterNfo> m_Theta, m_Unrestrict, m_Density;
  const CurvedSlicingPlan *m_CurvedPlan = nullptr;
  Cadmo::Math::v3f m_BoxSize = Cadmo::Math::v3f(0.0f, 0.0f, 0.0f);
  Cadmo::Math::v3f m_BoxMin = Cadmo::Math::v3f(0.0f, 0.0f, 0.0f);
  double m_CellSize = 0.0; // mm per field cell (the larger box side over m_FieldSize)
  int m_GridWidth = 0;     // cells over the box along x
  int m_GridHeight = 0;    // cells over the box along y
  // The optimised field is square, m_FieldSize cells a side from the box
  // corner, so that lines are as far apart along y as along x.
  int m_FieldSize = 0;
  double m_PixelsPerCell = 4.0;
  float m_NozzleDiameter = 0.0f;
  bool m_Optimized = false;
  Optizor m_Optizor;

private:
  const MetricsFDM &fdmMetrics() const;
  // The frequency of a density (percent) over the square field.
  double frequencyOf(double density) const;
  void anglesFromCurvedPlan();
  void anglesFromImage(const std::string &name, bool halfRange);
  // Entry of field cell (i, j).
  Optizor::s_angle &angleAt(int i, int j) { return m_Optizor.m_Angles[size_t(i) + size_t(j) * size_t(m_FieldSize)]; }
  // Centre of field cell (i, j), mm.
  double cellCentreX(int i) const { return double(m_BoxMin[0]) + (i + 0.5) * m_CellSize; }
  double cellCentreY(int j) const { return double(m_BoxMin[1]) + (j + 0.5) * m_CellSize; }
};
