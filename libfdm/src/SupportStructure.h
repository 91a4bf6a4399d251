// SupportStructure: the interface of the support generators (bridges, wings,
// ribs). The processor and the previewers hold them through counted pointers;
// the generators add their operations here as they are built.
#pragma once

#include "Cadmo/Memory/Pointer.h"

class SupportStructure
{
public:
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<SupportStructure>;

  virtual ~SupportStructure() = default;
};
