/*
 * Loads a mesh file into a node and builds a hash from its path and modification time, so that a
 * file saved again under the same path gets a different hash when its time changes. The throwing
 * function does the work; the other one wraps it and turns a Fatal into a printed message and an
 * empty holder.
 */
#include "meshops/CSGTreeMeshOps.h"

#include "CSGTree_mesh.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/Mesh.h"
#include "Cadmo/System/Console.h"

#include <cstdint>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file's last-write time as a 64-bit count of 100 ns intervals since
// 1601-01-01 (UTC); false when the file cannot be opened or queried.
bool lastWriteTime(const std::string &path, uint64_t &time)
{
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    return false;
  }
  struct stat st;
  // The result is kept so that the descriptor is closed on success and failure alike.
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok) {
    return false;
  }
  const uint64_t epochOffset = 11644473600ull; // seconds from 1601 to 1970
  // Seconds are shifted to the 1601 epoch before scaling: 1 s and 500 ns after 1970 gives
  // 11644473601 * 10000000 + 5.
  time = ((uint64_t)st.st_mtim.tv_sec + epochOffset) * 10000000ull + (uint64_t)st.st_mtim.tv_nsec / 100ull;
  return true;
}

} // namespace

CSGTree::Holder loadMeshFileOrThrow(const std::string &path)
{
  std::cerr << "[loading] " << path << std::endl;
  std::cerr << "..." << std::endl;

  t_MeshPtr mesh;
  try {
    mesh = t_MeshPtr(Cadmo::Mesh::loadUserMeshFile<t_VertexData>(path.c_str()));
  } catch (const Cadmo::Errors::Fatal &e) {
    // The message goes in as an argument, so a percent sign in it is not read as a format.
    throw Cadmo::Errors::Fatal("[load] %s", e.message());
  }

  std::string hash = path;
  uint64_t time = 0;
  if (lastWriteTime(path, time)) {
    // A time of 2^32 + 5 is written as "#(1,5)".
    hash += "#(" + std::to_string((uint32_t)(time >> 32)) + "," + std::to_string((uint32_t)(time & 0xFFFFFFFFu)) + ")";
  }
  return CSGTree::Holder(new CSGTree_mesh(mesh, "file," + path, false, hash));
}

CSGTree::Holder loadMeshFile(const std::string &path)
{
  try {
    // Only Fatal is handled here; other exceptions reach the caller.
    return loadMeshFileOrThrow(path);
  } catch (const Cadmo::Errors::Fatal &e) {
    std::cerr << Cadmo::System::Console::red << e.message() << Cadmo::System::Console::gray << std::endl;
    return CSGTree::Holder();
  }
}
