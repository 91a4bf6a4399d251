// Voxel volumes lie where their sources lie, whatever the source: shapes,
// implicit solids and distance fields, 3D textures by size and over a box;
// faces inside a volume's box stay where they are, gaps of two voxels stay
// empty and a part one voxel thick keeps its solid. On llvmpipe in children.
#include "GLHelpersTestSupport.h"

#include "CSGTree_brush.h"
#include "CSGTree_script.h"
#include "DexelBuffer.h"
#include "DexelSolidLines.h"
#include "DistanceFieldContext.h"
#include "KorvanScriptHost.h"
#include "luabindings.h"

#include <luabind/luabind.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Measured
{
  CSGTree::Box box;
  double volume = 0;
};

// The solid of a shape measured over 'pixels' across its box.
Measured measureSolid(const CSGTree::Holder &shape, int pixels = 256)
{
  Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer(new DexelBuffer());
  buffer->init(unsigned(pixels), 0);
  buffer->setModelMatrix(Cadmo::Math::m4x4f::identity());
  buffer->setViewportOrigin(0, 0);
  buffer->context().m_Root = CSGTree::Holder(new CSGTree_brush(shape, 0));
  buffer->prepareScene();
  Measured m;
  EXPECT_TRUE(buffer->fitViewToScene(&m.box, pixels, false));
  buffer->setStaxelRes(unsigned(pixels));
  EXPECT_TRUE(buffer->staxelizeScene(false));
  m.box = buffer->computeTightBox();
  m.volume = buffer->computeVolumeAndCenterOfMass().volume;
  return m;
}

// The solid's faces along 'axis' on the line through 'at', from lo to hi
// along the axis, as the engines draw it: the ends of its intervals (mm).
std::vector<float> facesAlong(DexelBuffer &buffer, const CSGTree::Holder &shape, int axis, const Cadmo::Math::v3f &at,
                              float lo, float hi)
{
  buffer.context().m_Root = CSGTree::Holder(new CSGTree_brush(shape, 0));
  buffer.prepareScene();
  CSGTree::Box line;
  for (int k = 0; k < 3; ++k) {
    line.mins[k] = at[k] - 0.5f;
    line.maxs[k] = at[k] + 0.5f;
  }
  line.mins[axis] = lo;
  line.maxs[axis] = hi;
  const int cells[3] = {1, 1, 1};
  const SolidLines lines = solidLinesAlongAxis(buffer, axis, line, cells);
  return std::vector<float>(lines.ends.begin(), lines.ends.end());
}

std::string facesText(const std::vector<float> &faces)
{
  std::string text;
  for (float f : faces) {
    text += std::to_string(f) + " ";
  }
  return text;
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

  Measured measure(const std::string &name, int pixels = 256) const
  {
    const CSGTree::Holder shape = tree(name);
    return shape.isNull() ? Measured() : measureSolid(shape, pixels);
  }

  // The faces along 'axis' of the shape (see facesAlong), on one buffer for
  // every line.
  std::vector<float> faces(const std::string &name, int axis, const Cadmo::Math::v3f &at, float lo, float hi) const
  {
    if (m_Lines.isNull()) {
      m_Lines = Cadmo::Memory::Pointer::AutoPtr<DexelBuffer>(new DexelBuffer());
      m_Lines->init(16, 0);
      m_Lines->setModelMatrix(Cadmo::Math::m4x4f::identity());
      m_Lines->setViewportOrigin(0, 0);
    }
    return facesAlong(*m_Lines, tree(name), axis, at, lo, hi);
  }

  CSGTree::Holder tree(const std::string &name) const
  {
    const luabind::object value = luabind::globals(m_Script->luaState())[name];
    auto *shape = luabind::object_cast<lua_Shape *>(value);
    EXPECT_NE(shape, nullptr) << name;
    return shape == nullptr ? CSGTree::Holder() : shape->tree;
  }

private:
  std::unique_ptr<Script> m_Script;
  bool m_Failed = false;
  mutable Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> m_Lines;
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
      // (Across x and y the pixels measure: a finer grid of them.)
      const Measured m = script.measure("plate" + std::to_string(i), 512);
      EXPECT_NEAR(m.box.maxs[p.axis] - m.box.mins[p.axis], thickness, 0.25f) << i;
      EXPECT_NEAR(m.volume, 100 * thickness, 10 * thickness) << i;
    }
  });
}

namespace {

// Where the faces of a volume's solid lie along an axis, measured on one line.
struct Span
{
  float lo = 0, hi = 0;
  int faces = 0;
};

Span spanAlong(const PlacementScript &script, const std::string &name, int axis, const Cadmo::Math::v3f &at,
               float lo, float hi)
{
  const std::vector<float> faces = script.faces(name, axis, at, lo, hi);
  Span s;
  s.faces = int(faces.size());
  if (!faces.empty()) {
    s.lo = faces.front();
    s.hi = faces.back();
  }
  EXPECT_EQ(faces.size(), 2u) << name << ": " << facesText(faces);
  return s;
}

std::string number(float x)
{
  char text[32];
  std::snprintf(text, sizeof(text), "%.4f", double(x));
  return text;
}

// The Lua vector with 'value' on 'axis' and 'other' on the other two axes.
std::string along(int axis, float value, float other)
{
  std::string v = "v(";
  for (int k = 0; k < 3; ++k) {
    v += number(k == axis ? value : other) + (k < 2 ? "," : ",0)");
  }
  return v;
}

} // namespace

TEST(VoxelPlacement, PlatesBesideAPartKeepTheirSolidWhereverItsLayersFall)
{
  GL_CHILD([] {
    // A 10 x 10 x 0.5 mm plate whose bottom lies at each offset, beside a
    // 2 x 2 x 4 mm marker 20 mm away that sets the layers at z -2, -1.5, ...
    const float offsets[] = {-0.25f, -0.2f, -0.125f, 0.0f};
    const float sizes[] = {0.5f, 0.25f};
    std::string text = "marker = translate(v(20,0,0,0)) * cube(v(2,2,4,0))\n";
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 2; ++j) {
        const std::string name = "plate" + std::to_string(i) + "_" + std::to_string(j);
        text += name + " = intersection{to_voxel_solid(union{marker, translate(v(0,0," +
                number(offsets[i] + 0.25f) + ",0)) * cube(v(10,10,0.5,0))}, " + number(sizes[j]) +
                "), cube(v(14,14,6,0))}\n";
      }
    }
    const PlacementScript script(text);
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 2; ++j) {
        const std::string name = "plate" + std::to_string(i) + "_" + std::to_string(j);
        EXPECT_GE(script.measure(name).volume, 0.9 * 50) << name;
        const Span z = spanAlong(script, name, 2, Cadmo::Math::v3f(1.3f, -2.1f, 0), -3, 3);
        EXPECT_NEAR(z.lo, offsets[i], sizes[j] / 2) << name;
        EXPECT_NEAR(z.hi, offsets[i] + 0.5f, sizes[j] / 2) << name;
      }
    }
  });
}

TEST(VoxelPlacement, WallsLieWhereTheirSourcesLieOnEveryAxis)
{
  GL_CHILD([] {
    // Walls across x, y and z, alone and beside a 2 x 2 x 4 mm marker 20 mm
    // away along the next axis (which lays the voxels over its own box).
    const float widths[] = {0.3f, 0.5f, 1.0f, 1.5f};
    struct Placement
    {
      const char *name;
      float centre;
      bool marker;
    };
    const Placement placements[] = {{"alone", 0.0f, false}, {"beside", 0.0f, true}, {"shifted", -0.13f, true}};
    const float vs = 0.5f;
    const auto name = [](int axis, int w, const Placement &p) {
      return std::string("wall") + "xyz"[axis] + std::to_string(w) + "_" + p.name;
    };
    std::string text;
    for (int axis = 0; axis < 3; ++axis) {
      const int next = (axis + 1) % 3;
      for (int w = 0; w < 4; ++w) {
        for (const Placement &p : placements) {
          std::string size = "v(", at = "v(";
          for (int k = 0; k < 3; ++k) {
            size += number(k == axis ? widths[w] : 10.0f) + (k < 2 ? "," : ",0)");
          }
          std::string wall = "translate(" + along(axis, p.centre, 0) + ") * cube(" + size + ")";
          if (p.marker) {
            std::string offset = "v(";
            for (int k = 0; k < 3; ++k) {
              offset += number(k == next ? 20.0f : 0.0f) + (k < 2 ? "," : ",0)");
            }
            wall = "union{" + wall + ", translate(" + offset + ") * cube(v(2,2,4,0))}";
          }
          text += name(axis, w, p) + " = to_voxel_solid(" + wall + ", " + number(vs) + ")\n";
        }
      }
    }
    const PlacementScript script(text);
    for (int axis = 0; axis < 3; ++axis) {
      for (int w = 0; w < 4; ++w) {
        for (const Placement &p : placements) {
          // A line through the wall away from the marker.
          Cadmo::Math::v3f at(-1.3f, -2.1f, 1.7f);
          const Span s = spanAlong(script, name(axis, w, p), axis, at, p.centre - 3, p.centre + 3);
          EXPECT_NEAR(s.lo, p.centre - widths[w] / 2, vs / 2) << name(axis, w, p);
          EXPECT_NEAR(s.hi, p.centre + widths[w] / 2, vs / 2) << name(axis, w, p);
          EXPECT_NEAR((s.lo + s.hi) / 2, p.centre, 0.05f) << name(axis, w, p);
        }
      }
    }
  });
}

TEST(VoxelPlacement, SmoothingKeepsTheVolumesCentre)
{
  GL_CHILD([] {
    // (An even width's box reaches a voxel further up than down: the volume
    // moves half a voxel down every axis.)
    std::string text;
    for (int width : {1, 2, 3, 5}) {
      for (const char *keep : {"false", "true"}) {
        const std::string name = "cube" + std::to_string(width) + keep;
        text += name + " = to_voxel_solid(cube(v(10,10,10,0)), 0.5)\nsmooth_voxels(" + name + ", " +
                std::to_string(width) + ", " + keep + ")\n";
      }
    }
    const PlacementScript script(text);
    for (int width : {1, 2, 3, 5}) {
      const float centre = width % 2 == 0 ? -0.25f : 0.0f;
      for (const char *keep : {"false", "true"}) {
        const std::string name = "cube" + std::to_string(width) + keep;
        for (int axis = 0; axis < 3; ++axis) {
          const Span s = spanAlong(script, name, axis, Cadmo::Math::v3f(0.3f, -0.7f, 1.1f), -8, 8);
          EXPECT_NEAR((s.lo + s.hi) / 2, centre, 0.02f) << name << ", axis " << axis;
          EXPECT_NEAR(s.hi - s.lo, 10.0f, 1.0f) << name << ", axis " << axis;
        }
      }
    }
  });
}

TEST(VoxelPlacement, AnIsoLevelMovesTheSurfaceOfEveryDistanceFieldByItsDistance)
{
  GL_CHILD([] {
    // The field programs of shapes exist once the application's context does.
    initDistanceFieldContext();
    const char *sources[] = {
      "to_voxel_distance_field(implicit(v(-6,-6,-6,0), v(6,6,6,0), "
      "'float distance(vec3 p){ return length(p) - 4.0; }', 0, false), 0.25, -1)",
      "to_voxel_distance_field(sphere(4), 0.25, -1)",
    };
    std::string text;
    for (int i = 0; i < 2; ++i) {
      for (int iso : {-1, 0, 1}) {
        const std::string name = "field" + std::to_string(i) + "_" + std::to_string(iso + 1);
        text += name + " = " + sources[i] + "\nset_distance_field_iso(" + name + ", " + std::to_string(iso) + ")\n";
      }
    }
    const PlacementScript script(text);
    for (int i = 0; i < 2; ++i) {
      for (int iso : {-1, 0, 1}) {
        const std::string name = "field" + std::to_string(i) + "_" + std::to_string(iso + 1);
        for (int axis = 0; axis < 3; ++axis) {
          const Span s = spanAlong(script, name, axis, Cadmo::Math::v3f(0, 0, 0), -7, 7);
          EXPECT_NEAR(s.lo, -(4.0f + float(iso)), 0.3f) << name << ", axis " << axis;
          EXPECT_NEAR(s.hi, 4.0f + float(iso), 0.3f) << name << ", axis " << axis;
        }
      }
    }
    shutdownDistanceFieldContext();
  });
}

TEST(VoxelPlacement, ATexturesSamplesOverABoxLieOnTheBoxsFaces)
{
  GL_CHILD([] {
    // A radius-4 sphere sampled on 21 x 21 x 21 points over +-5 (0.5 apart),
    // the field 40 steps a millimetre about 128; a plate of one voxel across
    // z fills its box in z.
    const PlacementScript script(
      "local t = tex3d_r8f(21, 21, 21)\n"
      "for z = 0, 20 do for y = 0, 20 do for x = 0, 20 do\n"
      "  local p = v(-5 + 0.5 * x, -5 + 0.5 * y, -5 + 0.5 * z, 0)\n"
      "  local r = math.sqrt(p.x * p.x + p.y * p.y + p.z * p.z)\n"
      "  t:set(x, y, z, v(math.min(math.max(128 + 40 * (r - 4), 0), 255) / 255, 0, 0, 0))\n"
      "end end end\n"
      "sphere_field = to_voxel_solid(t, v(-5,-5,-5,0), v(5,5,5,0))\n"
      "plate = to_voxel_solid(tex3d_r8f(4, 4, 1), v(0,0,0,0), v(4,4,2,0))\n");
    for (int axis = 0; axis < 3; ++axis) {
      const Span s = spanAlong(script, "sphere_field", axis, Cadmo::Math::v3f(0, 0, 0), -6, 6);
      EXPECT_NEAR(s.lo, -4.0f, 0.1f) << "axis " << axis;
      EXPECT_NEAR(s.hi, 4.0f, 0.1f) << "axis " << axis;
      // (Through the middle of the plate's one voxel in z.)
      const Span p = spanAlong(script, "plate", axis, Cadmo::Math::v3f(1.3f, 2.2f, 1.0f), -1, 5);
      EXPECT_NEAR(p.lo, 0.0f, 0.01f) << "axis " << axis;
      EXPECT_NEAR(p.hi, axis == 2 ? 2.0f : 4.0f, 0.01f) << "axis " << axis;
    }
  });
}
