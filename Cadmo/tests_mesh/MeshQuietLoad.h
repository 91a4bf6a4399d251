// Loading a mesh in a test with the reader's stderr captured: the mesh as
// the format's own type, and the message of a Fatal with the output swallowed.
#pragma once

#include "Cadmo/Mesh/Mesh.h"

#include "MeshTestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace MeshTest {

// Loads 'path' through the registry as an M; the reader's stderr goes to
// 'err', also when the load throws.
template <class M>
std::unique_ptr<M> loadAs(const std::string &path, std::string *err = nullptr)
{
  testing::internal::CaptureStderr();
  std::unique_ptr<Cadmo::Mesh::TriangleMesh> m;
  try {
    m.reset(Cadmo::Mesh::loadTriangleMesh(path.c_str()));
  } catch (...) {
    std::string e = testing::internal::GetCapturedStderr();
    if (err) {
      *err = e;
    }
    throw;
  }
  std::string e = testing::internal::GetCapturedStderr();
  if (err) {
    *err = e;
  }
  M *r = dynamic_cast<M *>(m.release());
  EXPECT_NE(r, nullptr);
  return std::unique_ptr<M>(r);
}

// The Fatal's message of f (see fatalOf); what f writes to stderr is dropped.
inline std::string quietFatalOf(const std::function<void()> &f)
{
  testing::internal::CaptureStderr();
  std::string msg = fatalOf(f);
  testing::internal::GetCapturedStderr();
  return msg;
}

} // namespace MeshTest
