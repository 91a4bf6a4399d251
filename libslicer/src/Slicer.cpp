#include "Slicer.h"

Slicer::Step::~Step() = default;

Slicer::Slicer(float mmPerInt) : m_MmPerInt(mmPerInt) {}

Slicer::~Slicer() = default;

void Slicer::deleteStep(Step *&st)
{
  delete st;
  st = nullptr;
}

float &Slicer::mmPerInt()
{
  return m_MmPerInt;
}
