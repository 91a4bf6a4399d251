// StubInfiller: an infiller for the toolpath tests whose preparation does
// nothing and whose generate declines; a test gives it its own fillLayer.
#pragma once

#include "FDMInfiller.h"
#include "Infiller.h"

class StubInfiller : public Infiller, public FDMInfiller
{
public:
  StubInfiller() : FDMInfiller(this) {}
  void setNumSlices(int) override {}
  void setParameters(const Cadmo::Math::v3f &, const Cadmo::Math::v3f &, const Cadmo::Math::v3f &,
                     const Cadmo::Math::v3f &, const Cadmo::Math::v3f &, const Cadmo::Math::v3f &) override
  {
  }
  void prepareInfill(int) override {}
  void releaseContext(int) override {}
  void prepareLayer(unsigned, const int32_t *, float, double, int) override {}
  bool generate(unsigned, float, double, int, const ClipperLib::Paths &, OutlineGroups &) override { return false; }
};
