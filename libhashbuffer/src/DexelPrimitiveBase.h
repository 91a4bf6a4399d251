// DexelRessources::PrimitiveBase<Processor>: the rasterisable primitive of
// the dexel-list engine: besides loading and boxing its leaf it draws itself
// into the lists of the running pass, with the processor's insertion program
// (current when render is called) or with a program of its own, after which
// it makes the insertion program current again.
#pragma once

#include "PrimitiveRecord.h"
#include "RasterizablePrimitives.h"

namespace DexelRessources {

template <class Processor>
class PrimitiveBase : public RasterizablePrimitives
{
public:
  // Draws the primitive of 'record' into the lists between the clip-space
  // depths zClipNear and zClipFar; 'progressive' tells a progressive call.
  virtual int render(Processor &processor, PrimitiveRecord &record, bool progressive, float zClipNear,
                     float zClipFar) = 0;
};

} // namespace DexelRessources
