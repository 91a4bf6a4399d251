// The typed GPU buffer on llvmpipe: its resize rule, uploads and read-backs,
// the GL error check and the target bound back to 0.
#include "GLHelpersTestSupport.h"

#include "OGLWrappers/Buffer.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace {

// Starts from -1, which names no binding, so a query that GL rejects leaves a value that fails the
// comparison with 0. GL_TEXTURE_BUFFER can be passed directly, as GL gives the target and its
// binding query the same number.
GLint bound(GLenum bindingQuery)
{
  GLint b = -1;
  glGetIntegerv(bindingQuery, &b);
  return b;
}

} // namespace

TEST(Buffer, ResizeUploadDownloadAndTheSameSizeKeepingTheContent)
{
  GL_CHILD([] {
    // Declared outside the block so that the id outlives the wrapper and can still be tested after
    // its destructor has run.
    GLuint name = 0;
    {
      Buffer<int> b;
      EXPECT_EQ(b.id(), 0u);
      EXPECT_EQ(b.size(), 0u);
      EXPECT_EQ(b.target(), GLenum(GL_TEXTURE_BUFFER));
      EXPECT_EQ(b.usage(), GLenum(GL_DYNAMIC_DRAW));
      b.resize(10);
      EXPECT_NE(b.id(), 0u);
      // size() counts bytes, not elements: 10 ints of 4 bytes give 40.
      EXPECT_EQ(b.size(), 40u);
      EXPECT_EQ(bound(GL_TEXTURE_BUFFER), 0);
      b.upload({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
      EXPECT_EQ(bound(GL_TEXTURE_BUFFER), 0);
      name = b.id();
      b.resize(10); // same size: nothing happens
      EXPECT_EQ(b.id(), name);
      EXPECT_EQ(b.download(10), std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
      EXPECT_EQ(bound(GL_TEXTURE_BUFFER), 0);
      std::vector<int> into(3, 0);
      // The vector's own length decides how much is read: 3 of the 10 elements.
      b.download(into);
      EXPECT_EQ(into, std::vector<int>({1, 2, 3}));
      b.upload({}); // nothing written
      EXPECT_EQ(b.download(2), std::vector<int>({1, 2}));

      // Another size replaces the storage.
      b.resize(20);
      EXPECT_EQ(b.size(), 80u);
      EXPECT_TRUE(glIsBuffer(b.id()));
      // Read again, since the resize may have put another buffer behind the wrapper.
      name = b.id();
    }
    EXPECT_FALSE(glIsBuffer(name)); // deleted with the wrapper

    Buffer<int> empty;
    // The size is already 0 here, yet a buffer must still be created: the same-size shortcut may
    // not apply while there is no id.
    empty.resize(0);
    EXPECT_NE(empty.id(), 0u);
    EXPECT_TRUE(glIsBuffer(empty.id()));
    EXPECT_EQ(empty.size(), 0u);

    // Another target, used by every operation.
    Buffer<float> ssbo;
    ssbo.setTarget(GL_SHADER_STORAGE_BUFFER);
    ssbo.resize(4);
    ssbo.upload({0.5f, 1.5f, 2.5f, 3.5f});
    EXPECT_EQ(bound(GL_SHADER_STORAGE_BUFFER_BINDING), 0);
    EXPECT_EQ(ssbo.download(4), std::vector<float>({0.5f, 1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(bound(GL_SHADER_STORAGE_BUFFER_BINDING), 0);
    CADMO_GL_CHECK_ERROR;
  });
}

TEST(Buffer, UploadingMoreThanTheStorageIsAGLErrorNamingTheWrapper)
{
  auto child = glTest::runWithContext([] {
    Buffer<int> b;
    b.resize(10);
    // Separates the output of context startup from that of the upload, which is searched below.
    std::cerr << "--- upload ---" << std::endl;
    try {
      // 11 ints are 44 bytes for a storage of 40, which GL answers with GL_INVALID_VALUE, 1281.
      b.upload(std::vector<int>(11, 1));
      ADD_FAILURE() << "no exception";
    } catch (const Cadmo::GLHelpers::GLException &e) {
      const std::string text = e.message();
      // rfind from position 0 is a prefix test; the line number that follows stays unchecked.
      EXPECT_EQ(text.rfind("Cadmo::GLHelpers - OpenGL error (1281), line ", 0), 0u) << text;
      EXPECT_NE(text.find("libsynthesizer/src/OGLWrappers/Buffer.h"), std::string::npos) << text;
    }
    // The target must be released on the throwing path too.
    EXPECT_EQ(bound(GL_TEXTURE_BUFFER), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The storage is unchanged and still usable.
    EXPECT_EQ(b.size(), 40u);
    b.upload(std::vector<int>(10, 3));
    EXPECT_EQ(b.download(10), std::vector<int>(10, 3));
  });
  EXPECT_EQ(child.status, 0) << child.errors;
  EXPECT_NE(glTest::afterStartup(child.errors, "--- upload ---").find("CADMO_GL_CHECK_ERROR failed\n"),
            std::string::npos)
    << child.errors;
}
