// FDMInfiller: the face through which the toolpath pipeline asks an infiller
// for one brush layer; it wraps the infiller's outlines into infill paths of
// the brush's layer node. Objects are always destroyed through their Infiller
// side, so this class has no virtual destructor. Heights in mm.
#pragma once

#include <clipper.hpp>

#include "Cadmo/Memory/Pointer.h"

class Infiller;
struct ToolpathNode;

class FDMInfiller
{
public:
  // Fills the node of one brush in one layer: 'surfaces' points at the node's
  // surface. False when the pipeline must fill the surface densely itself.
  virtual bool fillLayer(unsigned slice, float z, double thickness, int brush,
                         Cadmo::Memory::Pointer::AutoPtr<ToolpathNode> node, ClipperLib::Paths *surfaces) = 0;

  // True when the pattern is laid from the origin of the integer frame alone
  // (its phase is the frame's corner, not a place in the scene): the pipeline
  // may then hand it a part's region counted from the part's own corner and
  // move the paths back, so that the part is filled as it would be alone.
  // Kinds whose pattern is placed in the scene (through the processing
  // corner) or left to a plugin answer false.
  virtual bool laysPatternFromFrameOrigin() const { return false; }

protected:
  // 'infiller' is the Infiller part of the same object.
  explicit FDMInfiller(Infiller *infiller) : m_Infiller(infiller) {}
  FDMInfiller(const FDMInfiller &) = delete;
  FDMInfiller &operator=(const FDMInfiller &) = delete;
  // Not virtual: never destroyed through this side.
  ~FDMInfiller() = default;

  Infiller *m_Infiller;
};
