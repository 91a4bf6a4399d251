// The shared child runner of the GL tests: an exception of any kind escaping
// the body fails the child's test and ends the child, never reaching the test
// runner, which would go on with the other tests inside the child.
#include "GLHelpersTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

TEST(GLChild, AnExceptionOfAnyKindFailsTheChildAndEndsIt)
{
  const struct
  {
    const char *kind;
    std::function<void()> body;
  } cases[] = {
    {"Fatal", [] { throw Cadmo::Errors::Fatal("fatal in the body"); }},
    {"std::exception", [] { throw std::runtime_error("runtime error in the body"); }},
    {"other", [] { throw 3; }},
  };
  for (const auto &c : cases) {
    glTest::ChildResult child;
    try {
      child = glTest::runWithContext(c.body);
    } catch (...) {
      // Only a child reaches this: the exception escaped the runner.
      std::cerr << "escaped the runner" << std::endl;
      _exit(7);
    }
    EXPECT_EQ(child.status, 1) << c.kind << "\n" << child.errors;
  }
}
