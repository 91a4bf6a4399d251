// Voxel volumes lie where their sources lie, whatever the source: shapes,
// implicit solids and distance fields, 3D textures by size and over a box;
// faces inside a volume's box stay where they are, gaps of two voxels stay
// empty and a part one voxel thick keeps its solid. On llvmpipe in children.
#include "GLHelpersTestSupport.h"

#include "CSGTree_brush.h"
#include "CSGTree_script.h"
#include "DexelBuffer.h"
#include "KorvanScriptHost.h"
#include "luabindings.h"

#include <luabind/luabind.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

struct Measured
{
  CSGTree::Box box;
  double volume = 0;
};

// The solid of a shape measured over 256 pixels across its box.
Measured measureSolid(const CSGTree::Holder &shape)
{
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer(new DexelBuffer());
  buffer->init(256, 0);
  buffer->setModelMatrix(Cadmo::Math::m4x4f::identity());
  buffer->setViewportOrigin(0, 0);
  buffer->context().m_Root = CSGTree::Holder(new CSGTree_brush(shape, 0));
  buffer->prepareScene();
  Measured m;
  EXPECT_TRUE(buffer->fitViewToScene(&m.box, 256, false));
  buffer->setStaxelRes(256);
  EXPECT_TRUE(buffer->staxelizeScene(false));
  m.box = buffer->computeTightBox();
  m.volume = buffer->computeVolumeAndCenterOfMass().volume;
  return m;
}

// Runs the script in the child and measures its global shapes by name.
class PlacementScript
{
public:
  explicit PlacementScript(const std::string &text)
  {
    const std::string name =
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_placement.lua";
    // (A script that emits nothing fails.)
    std::ofstream(name, std::ios::binary) << text << "emit(cube(v(1,1,1,0)), 0)\n";
    m_Script = std::make_unique<Script>(name, Script::HostRef(new KorvanScriptHost(nullptr)));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    m_Failed = m_Script->run();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(m_Failed) << m_Script->errorMessage() << err;
  }

  Measured measure(const std::string &name) const
  {
    const luabind::object value = luabind::globals(m_Script->luaState())[name];
    auto *shape = luabind::object_cast<lua_Shape *>(value);
    EXPECT_NE(shape, nullptr) << name;
    return shape == nullptr ? Measured() : measureSolid(shape->tree);
  }

private:
  std::unique_ptr<Script> m_Script;
  bool m_Failed = false;
};

struct Source
{
  const char *name;
  const char *lua; // the volume at the voxel size vs
  float lo, hi;    // the source's box, the same on every axis; hi < lo: 0 .. 4 vs
};

const Source kSources[] = {
  {"implicit_sphere",
   "to_voxel_solid(implicit(v(-4.004,-4.004,-4.004,0), v(4.004,4.004,4.004,0), "
   "'float solid(vec3 p){ return length(p) - 4.0; }', 0.1, true), vs)",
   -4, 4},
  {"implicit_cube",
   "to_voxel_solid(implicit(v(-5,-5,-5,0), v(5,5,5,0), "
   "'float solid(vec3 p){ vec3 q = abs(p) - vec3(5.0); return max(q.x, max(q.y, q.z)); }', 0.1, true), vs)",
   -5, 5},
  {"distance_sphere",
   "to_voxel_distance_field(implicit(v(-4.5,-4.5,-4.5,0), v(4.5,4.5,4.5,0), "
   "'float distance(vec3 p){ return length(p) - 4.0; }', 0, false), vs, -1)",
   -4, 4},
  {"distance_cube",
   "to_voxel_distance_field(implicit(v(-5.5,-5.5,-5.5,0), v(5.5,5.5,5.5,0), 'float distance(vec3 p)"
   "{ vec3 q = abs(p) - vec3(5.0); return length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0); }', 0, false), "
   "vs, -1)",
   -5, 5},
  {"shape_sphere", "to_voxel_solid(sphere(4), vs)", -4, 4},
  {"shape_cube", "to_voxel_solid(cube(v(10,10,10,0)), vs)", -5, 5},
  {"texture_by_size", "to_voxel_solid(tex3d_r8f(4,4,4), vs)", 0, -1},
  {"texture_by_box", "to_voxel_solid(tex3d_r8f(4,4,4), v(0,0,0,0), v(4,4,4,0))", 0, 4},
};
const float kSizes[] = {0.5f, 1.0f};

} // namespace

TEST(VoxelPlacement, EveryVolumeMeasuresAsItsSource)
{
  GL_CHILD([] {
    std::string text;
    for (const Source &s : kSources) {
      for (int i = 0; i < 2; ++i) {
        text += "vs = " + std::to_string(kSizes[i]) + "\n" + s.name + std::to_string(i) + " = " + s.lua + "\n";
      }
    }
    const PlacementScript script(text);
    for (const Source &s : kSources) {
      for (int i = 0; i < 2; ++i) {
        const float vs = kSizes[i];
        const float lo = s.lo, hi = s.hi < s.lo ? 4 * vs : s.hi;
        const Measured m = script.measure(s.name + std::to_string(i));
        for (int k = 0; k < 3; ++k) {
          EXPECT_NEAR(m.box.mins[k], lo, vs / 2) << s.name << " at " << vs << ", axis " << k;
          EXPECT_NEAR(m.box.maxs[k], hi, vs / 2) << s.name << " at " << vs << ", axis " << k;
          EXPECT_NEAR((m.box.mins[k] + m.box.maxs[k]) / 2, (lo + hi) / 2, 0.05f)
            << s.name << " at " << vs << ", axis " << k;
        }
        EXPECT_GT(m.volume, 0.5 * double(hi - lo) * (hi - lo) * (hi - lo)) << s.name << " at " << vs;
      }
    }
  });
}

TEST(VoxelPlacement, InnerFacesStayAndGapsOfTwoVoxelsStayEmpty)
{
  GL_CHILD([] {
    // A plate, and a slab 1 mm above it held by a pillar 1 mm beside it.
    const PlacementScript script(
      "local plate = translate(v(0,0,1,0)) * cube(v(10,10,2,0))\n"
      "local slab = translate(v(1,0,4,0)) * cube(v(12,10,2,0))\n"
      "local pillar = translate(v(6.5,0,1.5,0)) * cube(v(1,10,3,0))\n"
      "voxels = to_voxel_solid(union{plate, slab, pillar}, 0.5)\n"
      "gap = intersection{voxels, translate(v(0,0,2.5,0)) * cube(v(10,10,1,0))}\n"
      "side_gap = intersection{voxels, translate(v(5.5,0,1,0)) * cube(v(1,10,2,0))}\n"
      "plate_top = intersection{voxels, translate(v(0,0,2,0)) * cube(v(10,10,1,0))}\n");
    EXPECT_NEAR(script.measure("voxels").volume, 200 + 240 + 30, 15);
    EXPECT_LT(script.measure("gap").volume, 2.0);
    EXPECT_LT(script.measure("side_gap").volume, 2.0);
    // Of the two voxels around the plate's top (z = 2), the lower one is solid.
    EXPECT_NEAR(script.measure("plate_top").volume, 50, 2.5);
  });
}

TEST(VoxelPlacement, APlateOneVoxelThickKeepsItsSolid)
{
  GL_CHILD([] {
    // Plates across z, and walls one voxel thick across x and y.
    struct Plate
    {
      float size[3];
      int axis;
    };
    const Plate plates[] = {
      {{10, 10, 0.3f}, 2}, {{10, 10, 0.5f}, 2}, {{10, 10, 0.74f}, 2}, {{0.5f, 10, 10}, 0}, {{10, 0.5f, 10}, 1},
    };
    std::string text;
    for (size_t i = 0; i < std::size(plates); ++i) {
      const float *d = plates[i].size;
      text += "plate" + std::to_string(i) + " = to_voxel_solid(cube(v(" + std::to_string(d[0]) + "," +
              std::to_string(d[1]) + "," + std::to_string(d[2]) + ",0)), 0.5)\n";
    }
    const PlacementScript script(text);
    for (size_t i = 0; i < std::size(plates); ++i) {
      const Plate &p = plates[i];
      const float thickness = p.size[p.axis];
      const Measured m = script.measure("plate" + std::to_string(i));
      EXPECT_NEAR(m.box.maxs[p.axis] - m.box.mins[p.axis], thickness, 0.25f) << i;
      EXPECT_NEAR(m.volume, 100 * thickness, 10 * thickness) << i;
    }
  });
}
