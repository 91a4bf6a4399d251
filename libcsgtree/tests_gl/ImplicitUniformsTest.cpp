// The uniform upload of implicit nodes on llvmpipe, in a child process.
#include "GLHelpersTestSupport.h"

#include "CSGTree_implicit.h"
#include "VoxelTexture.h"

#include "Cadmo/GLHelpers/GLShader.h"
#include "Cadmo/GPUTex/GPUTex.h"
#include "glimt/glimt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using Cadmo::Math::v3f;

namespace {

// Each uniform goes into the sum because a GLSL compiler may drop unused ones, which would then
// have no location to set or query. The shader is never dispatched here; the tests read back
// uniform and binding state instead of the buffer.
const char *const kProgram = R"(#version 430
layout(local_size_x = 1) in;
uniform bool b;
uniform float s;
uniform vec3 v;
uniform mat4 m;
uniform sampler3D va;
uniform sampler3D vb;
uniform sampler3D t;
layout(std430, binding = 0) buffer Out { float o[]; };
void main()
{
  o[0] = (b ? 1.0 : 0.0) + s + v.x + m[3][0] + texture(va, vec3(0.5)).r + texture(vb, vec3(0.5)).r +
         texture(t, vec3(0.5)).r;
}
)";

// The fill count of 8 must match the 2 x 2 x 2 grid. Each call allocates a new grid, so two
// volumes never share their voxels.
CSGTree::Holder volume(unsigned char value)
{
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  std::fill_n(grid->allocate(2, 2, 2), 8, value);
  return CSGTree::Holder(new CSGTree_volume(v3f(1, 1, 1), 0.5f, grid));
}

// If the name has no location, the GL query fails and leaves the result untouched, so -1 stands
// for "not found" and cannot be mistaken for a texture unit.
int samplerUnit(unsigned program, const char *name)
{
  GLint unit = -1;
  glGetUniformiv(program, glGetUniformLocation(program, name), &unit);
  return unit;
}

// Binding and filter queries refer to the active unit, so the unit is switched first and then set
// back to 0, where setUniforms is expected to leave it. The linear filter is checked along the
// way.
GLint boundOn(int unit)
{
  glActiveTexture(GLenum(GL_TEXTURE0 + unit));
  GLint texture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_3D, &texture);
  GLint filter = 0;
  glGetTexParameteriv(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, &filter);
  EXPECT_EQ(filter, GL_LINEAR) << "unit " << unit;
  glActiveTexture(GL_TEXTURE0);
  return texture;
}

} // namespace

TEST(ImplicitUniforms, UploadsValuesAndBindsSamplersFromTheFirstUnit)
{
  GL_CHILD([] {
    Cadmo::GLHelpers::GLCompute compute;
    compute.init(kProgram);
    Cadmo::GLHelpers::GLShader shader(compute.glId());

    // The temporary volume lives until the end of this statement, long enough for its grid to be
    // turned into a texture. The texture itself belongs to the unique_ptr and must outlive the
    // uploads that bind its id.
    std::unique_ptr<CSGTree_implicit::GLTexture> external(makeVoxelTexture(*dynamic_cast<const CSGTree_volume &>(
                                                                               *volume(9)).currentGrid()));
    const unsigned externalId = dynamic_cast<Cadmo::GPUTex::Tex3D<Cadmo::Math::Tuple<unsigned char, 1>> &>(*external)
                                  .glId();
    CSGTree::Box domain;
    domain.mins = v3f(0, 0, 0);
    domain.maxs = v3f(1, 1, 1);
    CSGTree_implicit node(domain, "");
    node.setBoolean("b", true);
    node.setScalar("s", 0.5f);
    node.setVector("v", v3f(2, 3, 4));
    node.setMatrix("m", Cadmo::Math::translationMatrix(v3f(7, 8, 9)));
    node.setVolume("va", volume(10));
    node.setVolume("vb", volume(20));
    node.setTexture("t", int32_t(externalId), nullptr);

    CSGTree_implicit::TextureCache cache;
    shader.begin();
    // Units are handed out from 1 upwards, the two volumes first and then the texture: va on 1, vb
    // on 2, t on 3.
    node.setUniforms(shader, 1, cache);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    const unsigned program = compute.glId();
    EXPECT_EQ(samplerUnit(program, "va"), 1);
    EXPECT_EQ(samplerUnit(program, "vb"), 2);
    EXPECT_EQ(samplerUnit(program, "t"), 3);
    EXPECT_EQ(boundOn(3), GLint(externalId));
    // The cache holds the textures made for the two volumes; the one passed in by id is not added.
    EXPECT_EQ(cache.size(), 2u);
    GLint b = -1;
    glGetUniformiv(program, glGetUniformLocation(program, "b"), &b);
    EXPECT_EQ(b, 1);
    GLfloat s = 0.0f, vec[3] = {0, 0, 0}, mat[16] = {};
    glGetUniformfv(program, glGetUniformLocation(program, "s"), &s);
    glGetUniformfv(program, glGetUniformLocation(program, "v"), vec);
    glGetUniformfv(program, glGetUniformLocation(program, "m"), mat);
    EXPECT_EQ(s, 0.5f);
    EXPECT_EQ(vec[1], 3.0f);
    // GLSL sees the translation in its last column.
    EXPECT_EQ(mat[12], 7.0f);
    // The matrix is read back column by column: the fourth column starts at index 12, so index 14
    // is its z, the 9 of the translation.
    EXPECT_EQ(mat[14], 9.0f);
    const GLint first = boundOn(1);

    // Another volume under the same name, same cache: its own texture.
    node.setVolume("va", volume(30));
    node.setUniforms(shader, 1, cache);
    // The volume just set adds one entry, vb's texture is reused, and the replaced one stays in
    // the cache: 2 + 1 = 3.
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_NE(boundOn(1), first);
    shader.end();
    // A missing uniform in a strict program.
    CSGTree_implicit other(domain, "");
    other.setScalar("missing", 1.0f);
    shader.begin();
    EXPECT_THROW(other.setUniforms(shader, 0, cache), Cadmo::GLHelpers::GLException);
    // The exception leaves the program begun, so it still has to be ended here.
    shader.end();
  });
}

TEST(ImplicitUniforms, WrappedProgramIsLeftToItsOwner)
{
  GL_CHILD([] {
    Cadmo::GLHelpers::GLCompute compute;
    compute.init(kProgram);
    {
      // The inner scope destroys the wrapper before the last check, which then shows that its
      // destructor did not delete the program owned by compute.
      Cadmo::GLHelpers::GLShader shader(compute.glId());
      EXPECT_TRUE(shader.isReady());
      shader.begin();
      GLint current = 0;
      glGetIntegerv(GL_CURRENT_PROGRAM, &current);
      EXPECT_EQ(unsigned(current), compute.glId());
      shader.end();
    }
    EXPECT_TRUE(glIsProgram(compute.glId()));
  });
}
