// Helpers of the GL helper-class tests: a body run in a child process that owns
// a fresh headless context (the window layer starts once per process). GoogleTest
// checks inside the body count: the child exits 1 when one failed, and the parent
// test fails with the child's error stream.
#pragma once

#include "GLTestSupport.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/SimpleUI.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <unistd.h>

namespace glTest {

// Runs 'body' with a current context of width x height; returns the child's
// result (status 0 when every check held). Any exception escaping 'body' fails
// the child's test (none may reach the test runner, which would go on in the
// child).
inline ChildResult runWithContext(const std::function<void()> &body, unsigned width = 64, unsigned height = 64)
{
  return runInChild([&] {
    SimpleUI::init(width, height, "test", 0, 0, false, false, false);
    try {
      body();
    } catch (const Cadmo::Errors::Fatal &e) {
      ADD_FAILURE() << "unexpected exception: " << e.message();
    } catch (const std::exception &e) {
      ADD_FAILURE() << "unexpected exception: " << e.what();
    } catch (...) {
      ADD_FAILURE() << "unexpected exception";
    }
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
}

// The same, failing the calling test when the child failed.
#define GL_CHILD(...)                                                            \
  do {                                                                           \
    glTest::ChildResult gl_child_result = glTest::runWithContext(__VA_ARGS__);   \
    EXPECT_EQ(gl_child_result.status, 0) << gl_child_result.errors;              \
  } while (0)

// Text after the start-up report of the loader: what the body wrote.
inline std::string afterStartup(const std::string &errors, const std::string &marker)
{
  size_t at = errors.find(marker);
  return at == std::string::npos ? std::string() : errors.substr(at);
}

} // namespace glTest
