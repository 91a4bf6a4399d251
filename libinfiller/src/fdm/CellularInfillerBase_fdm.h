// CellularInfillerBase_fdm: a cellular infill kind as the toolpath pipeline
// uses it. Each pass's group of lines becomes one child infill node of the
// brush's layer node (the region as its surface), planned as backtracking
// tours; false for dense infill or when the kind cannot draw the layer.
// VaryingInfiller_fdm is its instance over VaryingInfiller; the foam and
// phasor kinds reuse it. Adds no state to the infiller.
#pragma once

#include "FDMInfiller.h"
#include "FDMInfillerFills.h"
#include <utility>

#include "gl/VaryingInfiller.h"

template <class T_Cellular> class CellularInfillerBase_fdm : public T_Cellular, public FDMInfiller
{
public:
  template <class... T_Args>
  explicit CellularInfillerBase_fdm(T_Args &&...args) : T_Cellular(std::forward<T_Args>(args)...), FDMInfiller(this)
  {
  }

  bool fillLayer(unsigned slice, float z, double thickness, int brush,
                 Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node, ClipperLib::Paths *surfaces) override
  {
    return FDMInfillerFills::fillGeneratedAsChildren(*this, this->m_Metrics, slice, z, thickness, brush, node, surfaces);
  }
};

using VaryingInfiller_fdm = CellularInfillerBase_fdm<VaryingInfiller>;
