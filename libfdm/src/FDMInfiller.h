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

protected:
  // 'infiller' is the Infiller part of the same object.
  explicit FDMInfiller(Infiller *infiller) : m_Infiller(infiller) {}
  FDMInfiller(const FDMInfiller &) = delete;
  FDMInfiller &operator=(const FDMInfiller &) = delete;
  // Not virtual: never destroyed through this side.
  ~FDMInfiller() = default;

  Infiller *m_Infiller;
};
