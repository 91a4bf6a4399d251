// BridgeSupportsFDM: the bridge-support structure of an FDM print, as far as
// the deposition preview reads it: the display segments that the structure
// fills while it is built (mm, relative to the print box's minimum corner).
// The construction operations of SupportStructure are the generator's.
#pragma once

#include <vector>

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Pointer.h"

#include "SupportStructure.h"

class BridgeSupportsFDM : public SupportStructure
{
public:
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<BridgeSupportsFDM>;

  // One display segment: its two end points.
  struct Segment
  {
    Cadmo::Math::v3f a;
    Cadmo::Math::v3f b;
  };
  using SegmentPtr = Cadmo::Memory::Pointer::AutoPtr<Segment>;

  // The five display lists, read in this order; the third one shares its
  // segments through counted pointers.
  std::vector<Segment> m_DisplaySegments1;
  std::vector<Segment> m_DisplaySegments2;
  std::vector<SegmentPtr> m_DisplaySegments3;
  std::vector<Segment> m_DisplaySegments4;
  std::vector<Segment> m_DisplaySegments5;

  bool hasDisplaySegments() const
  {
    return !(m_DisplaySegments1.empty() && m_DisplaySegments2.empty() && m_DisplaySegments3.empty() &&
             m_DisplaySegments4.empty() && m_DisplaySegments5.empty());
  }

  // Calls f(segment) for every display segment, list by list and in list
  // order; a null entry of the third list throws Fatal ("Invalid pointer !").
  template <typename F>
  void forEachDisplaySegment(F &&f) const
  {
    for (const Segment &s : m_DisplaySegments1)
      f(s);
    for (const Segment &s : m_DisplaySegments2)
      f(s);
    for (const SegmentPtr &s : m_DisplaySegments3)
      f(*s);
    for (const Segment &s : m_DisplaySegments4)
      f(s);
    for (const Segment &s : m_DisplaySegments5)
      f(s);
  }
};
