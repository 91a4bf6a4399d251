/*
 * Looks up layers in a borrowed list and scales integer points to millimetres. forPrint derives
 * the origin so that toMachineMM puts the centre of the print's box at the middle of the bed,
 * shifted by the part offset.
 */
#include "LayerSet.h"

#include "MetricsAM.h"

#include "InterfaceChecks.h"

LayerSet::LayerSet(const std::vector<Layer::Ptr> *layers, float originX, float originY, float bedSizeX,
                   float bedSizeY, float mmPerInt)
  : m_Layers(layers), m_OriginX(originX), m_OriginY(originY), m_BedSizeX(bedSizeX), m_BedSizeY(bedSizeY),
    m_MMPerInt(mmPerInt)
{
  CADMO_ASSERT(layers != nullptr);
}

LayerSet LayerSet::forPrint(const std::vector<Layer::Ptr> *layers, const MetricsAM &settings, const v2i &printMin,
                            const v2i &printMax)
{
  const float s = settings.xy_mm_per_int;
  // Summing in 64 bits keeps two large coordinates from overflowing an int.
  const int64_t centreX = (int64_t(printMin[0]) + int64_t(printMax[0])) / 2;
  const int64_t centreY = (int64_t(printMin[1]) + int64_t(printMax[1])) / 2;
  return LayerSet(layers, float(centreX) * s - settings.bed_part_offset_x_mm,
                  float(centreY) * s - settings.bed_part_offset_y_mm, settings.bed_size_x_mm, settings.bed_size_y_mm,
                  s);
}

KorvanInterface::ILayer *LayerSet::layer(int i)
{
  // The range is tested first because the vector's operator[] does not check its index.
  KORVAN_REQUIRE(i >= 0 && i < (int)m_Layers->size());
  Layer::Ptr::checkValid((*m_Layers)[i].raw());
  return (*m_Layers)[i].raw();
}

const KorvanInterface::ILayer *LayerSet::layer(int i) const
{
  KORVAN_REQUIRE(i >= 0 && i < (int)m_Layers->size());
  Layer::Ptr::checkValid((*m_Layers)[i].raw());
  return (*m_Layers)[i].raw();
}

// With a grid of 0.001, a box centre at 20000, an offset of 5 and a bed of 200, the origin is 15
// and the centre maps to 20 - 15 + 100 = 105 mm.
v2f LayerSet::toMachineMM(const t_Point &p) const
{
  return v2f(float(p[0]) * m_MMPerInt - m_OriginX + m_BedSizeX * 0.5f,
             float(p[1]) * m_MMPerInt - m_OriginY + m_BedSizeY * 0.5f);
}

v2f LayerSet::toMM(const t_Point &p) const
{
  return v2f(float(p[0]) * m_MMPerInt, float(p[1]) * m_MMPerInt);
}
