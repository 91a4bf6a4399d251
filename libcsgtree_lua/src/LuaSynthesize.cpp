// synthesize: surface detail grown from an exemplar image over a mesh, as a
// voxel volume placed on the mesh's cube, with its colours as an optional
// field setting.
#include "SceneFieldEngine.h"
#include "luabindings.h"

#include "CSGTreeVisitor.h"
#include "CSGTree_volume.h"
#include "ColorVoxelGrid.h"
#include "LibSynth.h"
#include "SceneImageCharge.h"
#include "SurfaceVoxelExtractor.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Mesh/TriangleMesh.h"
#include "Cadmo/Mesh/TriangleMesh_generic.h"
#include "Cadmo/System/File.h"
#include "Cadmo/System/Time.h"

#include <luabind/luabind.hpp>

#include <algorithm>
#include <cmath>

using Cadmo::Math::v3f;

namespace {

// What the synthesis holds per pixel of its exemplar, besides the pixels.
constexpr uint64_t SynthesisBytesPerPixel = 64;

} // namespace

t_MeshPtr synthesisMeshOf(const CSGTree &root)
{
  const t_MeshPtr source = meshOfRoot(root);
  if (source.isNull()) {
    return t_MeshPtr();
  }
  typedef Cadmo::Mesh::TriangleMesh_generic<SurfaceVoxelExtractor::t_VertexData> t_Mesh;
  const m4x4f &T = root.transform();
  const unsigned nt = source->numTriangles();
  t_MeshPtr out(new t_Mesh(Cadmo::Mesh::TriangleMesh::MVFPtr(Cadmo::Mesh::MVF::newPositionNormal())));
  out->allocate(3 * nt, nt, 0);
  for (unsigned t = 0; t < nt; ++t) {
    const unsigned *tri = source->triangleAt(t);
    v3f p[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = T.mulPoint(source->position(tri[k]));
    }
    const v3f a = p[1] - p[0], b = p[2] - p[0];
    v3f n(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    n = len > 0.000000001f ? v3f(n[0] / len, n[1] / len, n[2] / len) : v3f(0.0f, 0.0f, 0.0f);
    for (int k = 0; k < 3; ++k) {
      auto *v = static_cast<SurfaceVoxelExtractor::t_VertexData *>(out->vertexAt(3 * t + k));
      for (int c = 0; c < 3; ++c) {
        v->position[c] = p[k][c];
        v->normal[c] = n[c];
      }
      out->triangleAt(t)[k] = 3 * t + k;
    }
  }
  return out;
}

luabind::object lua_synthesize(lua_State *L, lua_Shape *s, const std::string &exemplar, float value,
                               const std::string &setting)
{
  Cadmo::System::Timer total("[synthesize] total");
  if (s == nullptr) {
    throw Cadmo::Errors::Fatal("[synthesize] nil shape");
  }
  if (!Cadmo::System::File::exists(exemplar)) {
    throw Cadmo::Errors::Fatal("[synthesize] file '%s' does not exist", exemplar.c_str());
  }
  const t_MeshPtr mesh = synthesisMeshOf(*s->tree);
  if (mesh.isNull()) {
    throw Cadmo::Errors::Fatal("[synthesize] input shape via CSG operations not yet supported!");
  }

  // The exemplar, charged from its header before its pixels are decoded,
  // with what the synthesis makes of it per pixel: its feature-distance map
  // (4 bytes) and the map's working tables (16), the pyramids of both (about
  // a third more than level 0) and their textures (8 bytes a texel and the
  // texels handed to them), and the exemplar of the second run beside the
  // first's.
  SceneImageCharge exemplarCharge("synthesize", [](const SceneImageCharge::Request &exemplar) {
    return uint64_t(exemplar.width) * exemplar.height * SynthesisBytesPerPixel;
  });
  LibSynth synth;
  // The shape at 2^8 voxels a side.
  LibSynth::t_VoxelGridPtr grid(new VoxelGrid());
  synth.synthesize(mesh, exemplar, 8, false);
  synth.optimize();
  synth.resultToVoxels(grid, LibSynth::t_ColorVoxelGridPtr(), value);

  const CSGTree::Box meshBox = mesh->computeBBox();
  float K = 0.0f, diagonal2 = 0.0f;
  v3f m;
  for (int a = 0; a < 3; ++a) {
    const float e = meshBox.maxs[a] - meshBox.mins[a];
    K = std::max(K, e);
    diagonal2 += e * e;
    m[a] = (meshBox.mins[a] + meshBox.maxs[a]) * 0.5f;
  }
  const float vs = std::sqrt(diagonal2) / (256.0f * std::sqrt(3.0f));
  CSGTree::Holder node(new CSGTree_volume(v3f(vs, vs, vs), 0.5f, grid));
  const CSGTree::Box V = node->bbox();
  v3f inv;
  for (int a = 0; a < 3; ++a) {
    inv[a] = 1.0f / (V.maxs[a] - V.mins[a]);
  }
  node->setTransform(Cadmo::Math::translationMatrix(m) * Cadmo::Math::scaleMatrix(v3f(K, K, K)) *
                     Cadmo::Math::translationMatrix(v3f(-0.5f, -0.5f, -0.5f)) * Cadmo::Math::scaleMatrix(inv));

  // The colours at 2^6 voxels a side.
  LibSynth::t_ColorVoxelGridPtr colors(new ColorVoxelGrid());
  synth.synthesize(mesh, exemplar, 6, true);
  synth.optimize();
  synth.resultToVoxels(LibSynth::t_VoxelGridPtr(), colors, 0.0f);
  lua_Texture3d texture(int(colors->width), int(colors->height), int(colors->depth), lua_Texture3d::e_RGB8F);
  for (uint32_t z = 0; z < colors->depth; ++z) {
    for (uint32_t y = 0; y < colors->height; ++y) {
      for (uint32_t x = 0; x < colors->width; ++x) {
        const unsigned char *c = colors->at(x, y, z);
        texture.set(int(x), int(y), int(z), lua_Vector(c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 0.0f));
      }
    }
  }
  texture.upload();

  const CSGTree::Box box = computeBBox(node);
  if (!setting.empty()) {
    const SettingFieldFunction &assign = settingFieldFunction();
    if (!assign) {
      throw Cadmo::Errors::Fatal("[synthesize] settings are not available");
    }
    assign(L, setting, &texture, lua_Vector(box.mins[0], box.mins[1], box.mins[2], 0.0f),
           lua_Vector(box.maxs[0], box.maxs[1], box.maxs[2], 0.0f));
  }
  return newRecordedShape(L, node);
}
