// Forward declarations of the scene-tree types that the settings layer names
// without needing them complete (the scene tree library comes later in the
// build; its DHAutoPtr is a class template over the node type).
#pragma once

class CSGTree;

namespace Cadmo {
namespace Memory {
namespace Pointer {
template <class T> class DHAutoPtr;
} // namespace Pointer
} // namespace Memory
} // namespace Cadmo
