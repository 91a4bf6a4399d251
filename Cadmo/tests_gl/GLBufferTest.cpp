// Buffers, texture buffers and the GL error check on llvmpipe.
#include "GLHelpersTestSupport.h"

#include "Cadmo/GLHelpers/GLBuffer.h"

#include "glimt/glimt.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Cadmo::GLHelpers;
using Cadmo::Memory::Array::Array;

namespace {

// Exercises buffers and texture buffers by writing through their methods and reading back with raw
// GL calls, so a wrong result cannot hide behind the class under test. The bodies run in child
// processes, which lets the parent observe an assertion that ends the process by its exit status
// and error stream. Upload needs an earlier init, and init needs an object that holds no buffer
// yet.
std::vector<unsigned> readBuffer(const GLBuffer &b, unsigned count)
{
  // The filler makes a read that delivered nothing show up as 0xdeadbeef instead of passing for
  // zeros.
  std::vector<unsigned> values(count, 0xdeadbeef);
  glBindBuffer(GL_TEXTURE_BUFFER, b.glId());
  glGetBufferSubData(GL_TEXTURE_BUFFER, 0, GLsizeiptr(count * 4), values.data());
  glBindBuffer(GL_TEXTURE_BUFFER, 0);
  return values;
}

Array<unsigned> sequence(unsigned n, unsigned first)
{
  Array<unsigned> a(n);
  for (unsigned i = 0; i < n; ++i)
    a[i] = first + i;
  return a;
}

} // namespace

TEST(GLCheck, ReportsTheFirstPendingErrorWithTheCheckLine)
{
  auto child = glTest::runWithContext([] {
    glEnable(0xFFFF);
    int line = 0;
    try {
      // Assignment and check share one source line so that __LINE__ equals the line the macro puts
      // into its message.
      line = __LINE__; CADMO_GL_CHECK_ERROR;
      ADD_FAILURE() << "no exception";
    } catch (const GLException &e) {
      // 1280 is GL_INVALID_ENUM, which glEnable raises for a value that names no capability.
      std::string expected =
        "Cadmo::GLHelpers - OpenGL error (1280), line " + std::to_string(line) + ", file Cadmo/tests_gl/GLBufferTest.cpp";
      EXPECT_EQ(std::string(e.message()), expected);
    }
    CADMO_GL_CHECK_ERROR; // nothing pending any more
  });
  EXPECT_EQ(child.status, 0) << child.errors;
  EXPECT_NE(child.errors.find("CADMO_GL_CHECK_ERROR failed\n"), std::string::npos) << child.errors;
}

TEST(GLBuffer, LifetimeBindingsAndUploads)
{
  GL_CHILD([] {
    {
      GLTexBuffer unused; // destroyed without init: no GL call, nothing reported
      EXPECT_EQ(unused.glId(), 0u);
      EXPECT_EQ(unused.texId(), 0u);
      EXPECT_EQ(unused.format(), 0u);
      EXPECT_EQ(unused.target(), unsigned(GL_TEXTURE_BUFFER));
    }
    GLBuffer plain;
    plain.init(64, GL_ARRAY_BUFFER);
    EXPECT_NE(plain.glId(), 0u);
    EXPECT_EQ(plain.size(), 64u);
    EXPECT_EQ(plain.target(), unsigned(GL_ARRAY_BUFFER));
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    plain.terminate();
    plain.terminate(); // the second call does nothing
    EXPECT_EQ(plain.glId(), 0u);
    EXPECT_EQ(plain.size(), 0u);

    GLTexBuffer b;
    // Sizes are in bytes: 16 bytes hold four unsigned values.
    b.init(16);
    EXPECT_EQ(b.format(), unsigned(GL_R32UI));
    unsigned buffer = b.glId(), texture = b.texId();
    EXPECT_TRUE(glIsTexture(texture));
    b.upload(sequence(4, 10)); // exactly the size
    EXPECT_EQ(readBuffer(b, 4), (std::vector<unsigned>{10, 11, 12, 13}));
    b.upload(sequence(2, 20)); // shorter: the rest stays
    EXPECT_EQ(readBuffer(b, 4), (std::vector<unsigned>{20, 21, 12, 13}));

    // Resizing keeps both names. All eight values are written anew before the read, so nothing
    // here relies on old contents surviving.
    b.resize(32);
    EXPECT_EQ(b.glId(), buffer);
    EXPECT_EQ(b.texId(), texture);
    EXPECT_EQ(b.size(), 32u);
    b.upload(sequence(8, 1));
    EXPECT_EQ(readBuffer(b, 8), (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8}));
    GLint texBufferBinding = -1, bufferBinding = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_BUFFER, &texBufferBinding);
    glGetIntegerv(GL_TEXTURE_BUFFER_BINDING, &bufferBinding);
    EXPECT_EQ(texBufferBinding, 0);
    EXPECT_EQ(bufferBinding, 0);
    // The texture views the buffer in its format.
    glBindTexture(GL_TEXTURE_BUFFER, texture);
    GLint format = 0, viewed = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexLevelParameteriv(GL_TEXTURE_BUFFER, 0, GL_TEXTURE_BUFFER_DATA_STORE_BINDING, &viewed);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    EXPECT_EQ(format, GL_R32UI);
    EXPECT_EQ(GLuint(viewed), buffer);

    // Handles handed over: the one that forgets deletes nothing.
    GLTexBuffer owner;
    {
      GLTexBuffer giver(8, GL_R32I);
      EXPECT_EQ(giver.format(), unsigned(GL_R32I));
      // Between these two calls both objects hold the same names. forgetHandles must run before
      // giver leaves its scope, or its destructor would delete the buffer and texture that owner
      // now holds.
      owner.copyHandles(giver);
      giver.forgetHandles();
      EXPECT_EQ(giver.glId(), 0u);
    }
    EXPECT_NE(owner.glId(), 0u);
    EXPECT_TRUE(glIsBuffer(owner.glId()));
    EXPECT_TRUE(glIsTexture(owner.texId()));
    EXPECT_EQ(owner.size(), 8u);
    unsigned ownedTexture = owner.texId();
    owner.terminate();
    EXPECT_FALSE(glIsTexture(ownedTexture));
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(GLBuffer, MisuseEndsTheProcessWithTheAssertion)
{
  const struct
  {
    void (*body)();
    const char *assertion;
  } cases[] = {
    {[] {
       GLTexBuffer b;
       b.init(16);
       // Five values need 20 bytes, more than the 16 allocated.
       b.upload(sequence(5, 0));
     },
     "**ASSERT FAILED** arr.size()*sizeof(T) <= m_Sz"},
    {[] {
       GLTexBuffer b;
       b.upload(sequence(1, 0));
     },
     "**ASSERT FAILED** m_glId != 0"},
    {[] {
       GLTexBuffer b;
       b.init(16);
       b.init(16);
     },
     "**ASSERT FAILED** m_glId == 0"},
  };
  for (const auto &c : cases) {
    auto child = glTest::runWithContext(c.body);
    // 255 is the status of the failed assertion; a child that merely failed a GoogleTest check
    // exits with 1.
    EXPECT_EQ(child.status, 255);
    EXPECT_NE(child.errors.find(c.assertion), std::string::npos) << child.errors;
  }
}

TEST(GLBuffer, AStaleErrorIsReportedByTheNextCheck)
{
  GL_CHILD([] {
    GLTexBuffer b;
    glEnable(0xFFFF);
    EXPECT_THROW(b.init(16), GLException); // the check before the first call
    EXPECT_EQ(b.glId(), 0u);
    // The throwing check consumed the error and left the object without a buffer, so the same
    // object can be initialised again.
    b.init(16);
    EXPECT_NE(b.glId(), 0u);
  });
}
