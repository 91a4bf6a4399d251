// The native side of the Python `Shape`: one counted reference to a CSG scene
// node (scene units, millimetres). Both Python modules make and read these
// objects; a `Shape` made by one is used and destroyed by the other.
#pragma once

#include "PyExport.h"

#include "CSGTree.h"

// Python `Shape` and base of the modeler's implicit shapes. Copies share the
// node; the node goes with its last reference.
class ZZ_PY_EXPORT PyShape
{
public:
  explicit PyShape(CSGTree::Holder node);
  PyShape(const PyShape &other);
  PyShape &operator=(const PyShape &other);
  virtual ~PyShape();

  const CSGTree::Holder &node() const { return m_Node; }

protected:
  CSGTree::Holder m_Node;
};
