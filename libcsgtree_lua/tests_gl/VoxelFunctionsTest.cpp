// The voxel functions that run on the GPU (the implicit voxeliser, the scene
// path, textures as volumes) and texture uniforms, on llvmpipe in children.
#include "GLHelpersTestSupport.h"

#include "CSGTree_implicit.h"
#include "CSGTree_script.h"
#include "CSGTree_volume.h"
#include "DistanceFieldContext.h"
#include "KorvanScriptHost.h"
#include "luabindings.h"

#include <luabind/luabind.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>

using Cadmo::Math::v3f;

namespace {

// One script run in the child, with both streams captured.
struct ScriptRun
{
  std::unique_ptr<Script> script;
  bool failed = false;
  std::string out;
  std::string err;

  CSGTree_volume &volume(const char *name) const
  {
    return dynamic_cast<CSGTree_volume &>(*luabind::object_cast<lua_Shape *>(
                                               luabind::globals(script->luaState())[name])
                                               ->tree);
  }
};

ScriptRun run(const std::string &text)
{
  static int counter = 0;
  // Tests run side by side in one folder: each writes files of its own.
  const std::string name = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                           std::to_string(++counter) + ".lua";
  std::ofstream(name, std::ios::binary) << text;
  ScriptRun r;
  r.script = std::make_unique<Script>(name, Script::HostRef(new KorvanScriptHost(nullptr)));
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  r.failed = r.script->run();
  r.err = ::testing::internal::GetCapturedStderr();
  r.out = ::testing::internal::GetCapturedStdout();
  return r;
}

void expectBox(const CSGTree::Box &b, v3f lo, v3f hi, float tol = 1e-5f)
{
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(b.mins[k], lo[k], tol) << "axis " << k;
    EXPECT_NEAR(b.maxs[k], hi[k], tol) << "axis " << k;
  }
}

struct Refusal
{
  const char *call;
  const char *message;
};

// Each call fails with its message.
void expectRefusals(std::initializer_list<Refusal> refusals)
{
  for (const Refusal &c : refusals) {
    ScriptRun e = run(c.call);
    EXPECT_TRUE(e.failed) << c.call;
    EXPECT_EQ(e.script->errorMessage(), c.message) << c.call;
  }
}

const char *const kSphere = "implicit(v(-1,-1,-1,0),v(1,1,1,0),'float solid(vec3 p){return length(p)-1.0;}',0.125,true)";

} // namespace

TEST(VoxelFunctions, ImplicitSolidSamplesVoxelCentresOverItsDomain)
{
  GL_CHILD([] {
    ScriptRun r = run(std::string("vol = to_voxel_solid(") + kSphere + ", 0.125)\nemit(vol, 0)\n");
    ASSERT_FALSE(r.failed) << r.script->errorMessage() << r.err;
    EXPECT_NE(r.out.find("[voxelize] output voxels dimensions (X,Y,Z): (16,16,16)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[voxelize] # of total voxels: 4096\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[voxelize] 3D texture size: 4 KB\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[voxelize] max. # of voxels in one dimension: "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("[lua_voxelize_implicit] total: "), std::string::npos) << r.err;
    CSGTree_volume &vol = r.volume("vol");
    const VoxelGrid &g = *vol.currentGrid();
    // 16 cells per axis between two empty voxels.
    ASSERT_EQ(g.size, 18u * 18u * 18u);
    uint32_t zeros = 0, full = 0;
    for (uint32_t i = 0; i < g.size; ++i) {
      zeros += g.data[i] == 0 ? 1 : 0;
      full += g.data[i] == 255 ? 1 : 0;
    }
    EXPECT_EQ(zeros, 2176u);
    EXPECT_EQ(full, 1920u + 18u * 18u * 18u - 4096u);
    EXPECT_FLOAT_EQ(vol.threshold(), 0.5f);
    EXPECT_EQ(vol.voxelSize(), v3f(0.125f, 0.125f, 0.125f));
    // Voxel i + 1 lies on cell i's centre: the volume's box begins half a cell
    // before the domain and ends one and a half after it.
    expectBox(vol.bbox(), v3f(-1.0625f, -1.0625f, -1.0625f), v3f(1.1875f, 1.1875f, 1.1875f));
    EXPECT_EQ(g.at(0, 8, 8), 255);
    EXPECT_EQ(g.at(8, 8, 8), 0);
    EXPECT_EQ(r.script->nodeLine(CSGTree::Holder(r.script->emittedShapes().at(0).at(0))), 1);
  });
}

TEST(VoxelFunctions, VolumeOfATurnedImplicitTurnsWithIt)
{
  GL_CHILD([] {
    // Domain 2 x 1 x 1, a quarter turn about z: the volume spans (-1,0,0)-(0,2,1),
    // half a cell more before it and one and a half after it on every axis of
    // the grid.
    ScriptRun r = run("s = implicit(v(0,0,0,0),v(2,1,1,0),'float solid(vec3 p){return p.x-1.0;}',0.25,true)\n"
                "s.Transform = rotate(90, v(0,0,1,0))\n"
                "vol = to_voxel_solid(s, 0.25)\nemit(vol, 0)\n");
    ASSERT_FALSE(r.failed) << r.script->errorMessage() << r.err;
    CSGTree_volume &vol = r.volume("vol");
    expectBox(vol.bbox(), v3f(-1.375f, -0.125f, -0.125f), v3f(0.125f, 2.375f, 1.375f));
    const VoxelGrid &g = *vol.currentGrid();
    ASSERT_EQ(g.width, 10u);
    ASSERT_EQ(g.height, 6u);
    // Solid where the implicit's x < 1: the first half of the cells in x.
    EXPECT_EQ(g.at(4, 1, 1), 0);
    EXPECT_EQ(g.at(5, 1, 1), 255);
    // The grid's x axis goes to the scene's y: the domain's far corner.
    const v3f p = vol.transform().mulPoint(v3f(8.5f * 0.25f, 0.125f, 0.125f));
    EXPECT_NEAR(p[0], 0.0f, 1e-5f);
    EXPECT_NEAR(p[1], 2.0f, 1e-5f);
    EXPECT_NEAR(p[2], 0.0f, 1e-5f);
  });
}

TEST(VoxelFunctions, ImplicitDistanceFieldHasTheBytesOfEveryDistanceField)
{
  GL_CHILD([] {
    ScriptRun r = run("s = implicit(v(-1,-1,-1,0),v(1,1,1,0),'uniform float k; float distance(vec3 p){return p.x * k;}',0,false)\n"
                "set_uniform_scalar(s, 'k', 1.0)\n"
                "vol = to_voxel_distance_field(s, 0.125, 3)\nemit(vol, 0)\n");
    ASSERT_FALSE(r.failed) << r.script->errorMessage() << r.err;
    CSGTree_volume &vol = r.volume("vol");
    const VoxelGrid &g = *vol.currentGrid();
    ASSERT_EQ(g.width, 18u);
    // 128 on the surface, 32 steps a unit: cell i's centre lies at
    // x = -1 + (i + 0.5) / 8, its byte is 128 + 32 x rounded down.
    for (uint32_t i = 0; i < 16; ++i) {
      EXPECT_EQ(g.at(i + 1, 4, 8), 4 * i + 98) << i;
    }
    expectBox(vol.bbox(), v3f(-1.0625f, -1.0625f, -1.0625f), v3f(1.1875f, 1.1875f, 1.1875f));
  });
}

TEST(VoxelFunctions, ImplicitVoxeliserFailures)
{
  GL_CHILD([] {
    // The smallest voxel size passes the size check, then is too dense.
    ScriptRun r = run("to_voxel_solid(implicit(v(0,0,0,0),v(1,1,1,0),'float solid(vec3 p){return 0.0;}',0.1,true), 0.000001)");
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(std::string(r.script->errorMessage()),
              "[voxelize] hardware doesn't support this voxel density (try increasing voxel size or decreasing box area)");
    r = run("to_voxel_solid(implicit(v(0,0,0,0),v(1,1,1,0),'not glsl',0.1,true), 0.5)");
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.script->errorMessage().rfind("[voxelize] compute shader failed:\n", 0), 0u) << r.script->errorMessage();
    // A uniform the code does not declare.
    r = run("s = implicit(v(0,0,0,0),v(1,1,1,0),'float solid(vec3 p){return 0.0;}',0.1,true)\n"
            "set_uniform_scalar(s, 'missing', 1)\nto_voxel_solid(s, 0.5)\n");
    EXPECT_TRUE(r.failed);
    EXPECT_NE(r.script->errorMessage().find("missing"), std::string::npos) << r.script->errorMessage();
  });
}

TEST(VoxelFunctions, UniformsAndTexturesReachTheVoxeliser)
{
  GL_CHILD([] {
    // A texture uniform sampled at the centre and a radius as a scalar; the
    // Lua value of the texture goes before the voxelisation.
    ScriptRun r = run("t = tex3d_r8f(2,2,2)\n"
                "for i=0,1 do for j=0,1 do for k=0,1 do t:set(i,j,k,v(1,0,0,0)) end end end\n"
                "s = implicit(v(-1,-1,-1,0),v(1,1,1,0),"
                "'uniform sampler3D tex; uniform float r; float solid(vec3 p){return length(p) - r * texture(tex, vec3(0.5)).r;}',0.125,true)\n"
                "set_uniform_scalar(s, 'r', 0.5)\n"
                "set_uniform_texture3d(s, 'tex', t)\n"
                "key = s:hash()\n"
                "t = nil\ncollectgarbage()\ncollectgarbage()\n"
                "vol = to_voxel_solid(s, 0.125)\nemit(vol, 0)\n");
    ASSERT_FALSE(r.failed) << r.script->errorMessage() << r.err;
    EXPECT_EQ(lua_Texture3d::numLive(), 1);
    const std::string key = luabind::object_cast<std::string>(luabind::globals(r.script->luaState())["key"]);
    EXPECT_NE(key.find("r=0.5_tex="), std::string::npos) << key;
    const VoxelGrid &g = *r.volume("vol").currentGrid();
    uint32_t zeros = 0;
    for (uint32_t i = 0; i < g.size; ++i) {
      zeros += g.data[i] == 0 ? 1 : 0;
    }
    // Voxel centres within 0.5 of the origin: 8 x 8 x 8 around it, less corners.
    EXPECT_GT(zeros, 200u);
    EXPECT_LT(zeros, 512u);
  });
}

TEST(VoxelFunctions, ScenesVoxeliseOverTheirTightBox)
{
  GL_CHILD([] {
    ScriptRun r = run("vol = to_voxel_solid(cube(v(10,10,10,0)), 0.5)\nemit(vol, 0)\n");
    ASSERT_FALSE(r.failed) << r.script->errorMessage() << r.err;
    CSGTree_volume &vol = r.volume("vol");
    const CSGTree::Box b = vol.bbox();
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(b.maxs[k] - b.mins[k], 11.0f, 0.6f) << k;
    }
    // 20 cells of the tight box per axis between two empty voxels; the volume
    // reaches half a cell before the box and one and a half after it.
    const VoxelGrid &g = *vol.currentGrid();
    ASSERT_EQ(g.width, 22u);
    ASSERT_EQ(g.height, 22u);
    ASSERT_EQ(g.depth, 22u);
    expectBox(b, v3f(-5.25f, -5.25f, -5.25f), v3f(5.75f, 5.75f, 5.75f), 0.01f);
    // The cube's faces lie half-way between the outer cells (half a voxel
    // inside) and the empty voxels beyond them (half a voxel outside): every
    // cell wholly solid, every voxel beyond wholly empty.
    const auto edge = [&](uint32_t i, uint32_t n) { return i == 0 || i + 1 == n; };
    for (uint32_t z = 0; z < g.depth; ++z) {
      for (uint32_t y = 0; y < g.height; ++y) {
        for (uint32_t x = 0; x < g.width; ++x) {
          const bool beyond = edge(x, g.width) || edge(y, g.height) || edge(z, g.depth);
          ASSERT_EQ(g.at(x, y, z), beyond ? 255 : 0) << x << "," << y << "," << z;
        }
      }
    }
  });
}

TEST(VoxelFunctions, ScenesRefuseVoxelSizesWithoutAGrid)
{
  GL_CHILD([] {
    expectRefusals({
      // 10,002 voxels along each axis: more than a grid holds.
      {"to_voxel_solid(cube(v(10,10,10,0)), 0.001)", "[voxelize] exceeded max. number of voxels"},
      {"to_voxel_solid(cube(v(10,10,10,0)), 1/0)", "[voxelize] [DexelBuffer] invalid voxel size"},
    });
    // A shape without solid has no box to lay the voxels over.
    ScriptRun e = run("to_voxel_solid(difference{cube(v(1,1,1,0)), cube(v(2,2,2,0))}, 0.5)");
    EXPECT_TRUE(e.failed);
    EXPECT_EQ(e.script->errorMessage().rfind("[voxelize] Invalid pointer !", 0), 0u) << e.script->errorMessage();
    // A voxel larger than the shape: one cell along each axis.
    ScriptRun r = run("vol = to_voxel_solid(cube(v(10,10,10,0)), 100)\nemit(vol, 0)\n");
    ASSERT_FALSE(r.failed) << r.script->errorMessage() << r.err;
    EXPECT_EQ(r.volume("vol").currentGrid()->size, 27u);
  });
}

TEST(VoxelFunctions, TexturesBecomeVolumes)
{
  GL_CHILD([] {
    ScriptRun r = run("t = tex3d_r8f(3,3,3)\nt:set(1,1,1,v(0.5,0,0,0))\n"
                "a = to_voxel_solid(t, 0.5)\n"
                "b = to_voxel_solid(t, v(0,0,0,0), v(2,2,2,0))\n"
                "c = to_voxel_solid(tex3d_r8f(3,1,3), v(0,0,0,0), v(1,1,1,0))\n"
                "emit(a, 0)\n");
    ASSERT_FALSE(r.failed) << r.script->errorMessage() << r.err;
    CSGTree_volume &a = r.volume("a");
    // The texture's voxels are cells from 0 to 3 x 0.5, between two empty voxels.
    const VoxelGrid &ga = *a.currentGrid();
    ASSERT_EQ(ga.width, 5u);
    EXPECT_EQ(ga.at(2, 2, 2), 128);
    EXPECT_EQ(ga.at(1, 1, 1), 0);
    EXPECT_EQ(ga.at(0, 1, 1), 255);
    EXPECT_FLOAT_EQ(a.threshold(), 0.5f);
    expectBox(a.bbox(), v3f(-0.25f, -0.25f, -0.25f), v3f(2.25f, 2.25f, 2.25f));
    // Over a box: the samples lie at 0, 1 and 2, the three cells of 2/3 from
    // 0 to 2 take them at their centres (1/3, 1, 5/3).
    CSGTree_volume &b = r.volume("b");
    EXPECT_EQ(b.voxelSize(), v3f(2.0f / 3, 2.0f / 3, 2.0f / 3));
    expectBox(b.bbox(), v3f(-1.0f / 3, -1.0f / 3, -1.0f / 3), v3f(3.0f, 3.0f, 3.0f));
    const VoxelGrid &gb = *b.currentGrid();
    ASSERT_EQ(gb.width, 5u);
    EXPECT_EQ(gb.at(2, 2, 2), 128);
    EXPECT_EQ(gb.at(1, 2, 2), 43);
    EXPECT_EQ(gb.at(1, 1, 1), 5);
    EXPECT_EQ(gb.at(0, 2, 2), 255);
    // One voxel across an axis is one cell over the box there.
    expectBox(r.volume("c").bbox(), v3f(-1.0f / 6, -0.5f, -1.0f / 6), v3f(1.5f, 2.5f, 1.5f));

    expectRefusals({
      {"to_voxel_solid(tex3d_r8f(3,3,3), v(0,0,0,0), v(2,0,2,0))", "[to_voxel_solid] empty field volume"},
      {"to_voxel_solid(tex3d_r32f(3,3,3), 0.5)", "[to_voxel_solid] texture is not in r8f format"},
      {"to_voxel_solid(tex3d_r32f(3,3,3), v(0,0,0,0), v(1,1,1,0))", "[to_voxel_solid] texture is not in r8f format"},
      {"to_voxel_solid(tex3d_r8f(3,3,3), nil, v(1,1,1,0))", "[to_voxel_solid] nil boxMin or boxMax"},
      {"set_uniform_texture3d(implicit(v(0,0,0,0),v(1,1,1,0),'c',0.1,false), 'a', nil)", "[set_uniform] nil texture"},
    });
  });
}

TEST(VoxelFunctions, ShapesGiveDistanceFieldsThroughTheFieldVoxeliser)
{
  GL_CHILD([] {
    // The application makes the field programs once its context exists.
    initDistanceFieldContext();
    ScriptRun r = run("vol = to_voxel_distance_field(cube(v(2,2,2,0)), 0.25, 1)\n"
                      "set_distance_field_iso(vol, 0.5)\nemit(vol, 0)\n");
    ASSERT_FALSE(r.failed) << r.script->errorMessage() << r.err;
    CSGTree_volume &vol = r.volume("vol");
    EXPECT_EQ(vol.voxelSize(), v3f(0.25f, 0.25f, 0.25f));
    EXPECT_FLOAT_EQ(vol.threshold(), 144.0f / 255.0f);
    const CSGTree::Box b = vol.bbox();
    for (int k = 0; k < 3; ++k) {
      EXPECT_LT(b.mins[k], -0.9f) << k;
      EXPECT_GT(b.maxs[k], 0.9f) << k;
    }
    // Inside voxels below the surface byte, outside ones above it.
    const VoxelGrid &g = *vol.currentGrid();
    EXPECT_LT(g.at(g.width / 2, g.height / 2, g.depth / 2), 128);
    EXPECT_GT(g.at(0, 0, 0), 128);
    shutdownDistanceFieldContext();
  });
}

// The grids these voxelisers make are charged to the script's memory before
// they are allocated: within a limit of 256 MB, and past it, refused at the
// line of the call.
TEST(VoxelFunctions, GridsAreChargedBeforeTheyAreMade)
{
  GL_CHILD([] {
    initDistanceFieldContext();
    const std::string implicit = "implicit(v(-1,-1,-1,0),v(1,1,1,0),'float solid(vec3 p){return length(p)-1.0;}',";
    const struct
    {
      std::string within, past, refusal;
    } cases[] = {
        {"to_voxel_solid(" + implicit + "0.1,true), 0.1)", "to_voxel_solid(" + implicit + "0.003,true), 0.003)",
         "not enough memory: voxelizing an implicit at 667 x 667 x 667 voxels needs "},
        {"to_voxel_distance_field(cube(v(2,2,2,0)), 0.25, 1)", "to_voxel_distance_field(cube(v(2,2,2,0)), 0.004, 1)",
         "not enough memory: a distance field of 502 x 502 x 502 voxels needs "},
    };
    for (const auto &c : cases) {
      for (const bool past : {false, true}) {
        const std::string call = past ? c.past : c.within;
        std::ofstream("limit.lua") << "emit(sphere(1),0)\nlocal kept = " << call << "\n";
        Script::HostRef host(new KorvanScriptHost(nullptr));
        host->setMemoryLimit(size_t(256) << 20);
        Script script("limit.lua", host);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool failed = script.run();
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(failed, past) << call << ": " << script.errorMessage();
        if (past) {
          EXPECT_EQ(script.errorMessage().rfind(c.refusal, 0), 0u) << script.errorMessage();
          EXPECT_EQ(script.errorLine(), 2);
        }
      }
    }
    shutdownDistanceFieldContext();
  });
}
