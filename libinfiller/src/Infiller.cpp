/*
 * Supplies what infill patterns share: a default for the attribute variant that forwards to the
 * pattern's own generate, and checked reads of the settings holder. setMetrics must come first,
 * since the three setting readers assert on the pointer it stores.
 */
#include "Infiller.h"

#include <cmath>
#include <string>

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "MetricsAM.h"

void Infiller::setMetrics(const MetricsAM *metrics)
{
  m_Metrics = metrics;
}

bool Infiller::generateWithAttributes(unsigned slice, float z, double thickness, int brush,
                                      const ClipperLib::Paths &surfaces, OutlineGroups &groups,
                                      VertexAttributes & /*attributes*/)
{
  return generate(slice, z, thickness, brush, surfaces, groups);
}

Infiller::~Infiller() = default;

Cadmo::Memory::Pointer::AutoPtr<ParameterNfo> Infiller::densitySetting(int brush) const
{
  CADMO_ASSERT(m_Metrics != nullptr);
  return m_Metrics->findSettingData("infill_percentage_" + std::to_string(brush));
}

float Infiller::infillNozzleDiameter(int brush) const
{
  CADMO_ASSERT(m_Metrics != nullptr);
  // The lookup reads the brush record only; the holder's slot is not const.
  return const_cast<MetricsAM *>(m_Metrics)->brushValue(brush);
}

float Infiller::mmPerUnit() const
{
  CADMO_ASSERT(m_Metrics != nullptr);
  const float s = m_Metrics->xy_mm_per_int;
  // Written as a negated comparison so that NaN fails too, along with zero and negative values;
  // isfinite then rejects positive infinity, which would pass the first test.
  if (!(s > 0.0f) || !std::isfinite(s)) {
    throw Cadmo::Errors::Fatal("[Infiller] the integer grid scale xy_mm_per_int (%g mm) must be a positive number",
                               double(s));
  }
  return s;
}
