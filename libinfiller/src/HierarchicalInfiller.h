// HierarchicalInfiller: three families of parallel planes inclined to the
// layers cut space into rhombohedral cells, in five levels that each halve the
// cell size of the previous one. prepareInfill decides once which cells the
// local density refines; each layer then draws the planes of the coarsest
// level everywhere and those of a finer level only inside its refined cells,
// so the line spacing follows the density in space. Lengths in mm, outlines in
// integer units of the infill frame.
#pragma once

#include "Infiller.h"
#include "LevelGrid.h"
#include "RefinedCells.h"

class HierarchicalInfiller : public virtual Infiller
{
public:
  // The level of line i of a family is LineLevels[i mod 16] - 1; -1: drawn
  // everywhere.
  static constexpr int LineLevels[16] = {0, 4, 3, 4, 2, 4, 3, 4, 1, 4, 3, 4, 2, 4, 3, 4};
  static constexpr int NumLevels = RefinedCells::NumLevels;

  HierarchicalInfiller();

  void setNumSlices(int numSlices) override;
  // Keeps the processing box; the other boxes are not used.
  void setParameters(const Cadmo::Math::v3f &processingCorner, const Cadmo::Math::v3f &processingSize,
                     const Cadmo::Math::v3f &tightCorner, const Cadmo::Math::v3f &tightSize,
                     const Cadmo::Math::v3f &contoursCorner, const Cadmo::Math::v3f &contoursSize) override;
  void prepareInfill(int brush) override;
  void releaseContext(int brush) override;
  void prepareLayer(unsigned slice, const int32_t *contoursRect, float z, double thickness, int brush) override;
  bool generate(unsigned slice, float z, double thickness, int brush, const ClipperLib::Paths &surfaces,
                OutlineGroups &groups) override;
  ~HierarchicalInfiller() override;

  // The refinement level a density (a fraction, 1 = 100 %) asks for:
  // round(-log2(1 - d)); a density of 100 % or more refines every level.
  static int refinementLevel(double density);

  // The cell size of level 0 (mm), set by prepareInfill.
  float cellSize() const { return m_CellSize; }
  const RefinedCells &refinedCells() const { return m_Refined; }
  int numSlices() const { return m_NumSlices; }
  const Cadmo::Math::v3f &boxMin() const { return m_BoxMin; }
  const Cadmo::Math::v3f &boxMax() const { return m_BoxMax; }

private:
  int m_NumSlices = 0;
  Cadmo::Math::v3f m_BoxMin;
  Cadmo::Math::v3f m_BoxMax;
  float m_CellSize = 0.0f; // X: 48 nozzle diameters
  RefinedCells m_Refined;
};
