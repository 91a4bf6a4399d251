// The implicit functions of the scene language: implicit shapes from GLSL code
// (text or file), their uniforms and their progressive drawing.
#include "luabindings.h"

#include "CSGTree_implicit.h"
#include "CSGTree_script.h"
#include "CSGTree_volume.h"
#include "ScriptHost.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/File.h"

#include <luabind/luabind.hpp>

#include <memory>

using Cadmo::Math::v3f;

namespace {

// The cast throws luabind's own error when the Lua value is not a Vector, so makeImplicit needs no
// type check of its own.
lua_Vector cornerValue(const luabind::object &o) { return luabind::object_cast<lua_Vector>(o); }

// Both constructors of implicits end here. The corners are checked first, then the flag picks the
// node type: a plain implicit takes just the domain and the code, a solid one also gets a cubic
// step and a threshold of 0.
luabind::object makeImplicit(lua_State *L, const luabind::object &bbMin, const luabind::object &bbMax,
                             const std::string &code, float step, bool solid)
{
  const lua_Vector a = cornerValue(bbMin);
  const lua_Vector b = cornerValue(bbMax);
  // The comparisons are negated on purpose: a NaN coordinate makes a < b false, so it is refused
  // together with flat and swapped boxes. Corners (0,0,0) and (1,1,0) fail on z, for example.
  if (!(a.x < b.x) || !(a.y < b.y) || !(a.z < b.z)) {
    throw Cadmo::Errors::Fatal("[implicit] empty implicit domain (check bboxMin and bbMax values)");
  }
  CSGTree::Box domain;
  domain.mins = v3f(a.x, a.y, a.z);
  domain.maxs = v3f(b.x, b.y, b.z);
  // The step plays no part in this branch, so even a zero or negative one is accepted for a shape
  // that is not solid.
  if (!solid) {
    return newRecordedShape(L, CSGTree::Holder(new CSGTree_implicit(domain, code)));
  }
  // The ray marchers divide the domain by the step.
  if (!(step > 0.0f)) {
    throw Cadmo::Errors::Fatal("[implicit] step must be positive");
  }
  // The typed pointer is kept beside the holder because the two setters below are called on the
  // solid type, while the holder is what gets recorded.
  auto *node = new CSGTree_implicit_solid(domain, code);
  CSGTree::Holder holder(node);
  node->setStep(v3f(step, step, step));
  node->setSolidThreshold(0.0f);
  return newRecordedShape(L, holder);
}

// Shared gate of the set_uniform functions: it turns a shape into its implicit node or throws. The
// reference points into the shape's tree, so use it only while that tree is held.
CSGTree_implicit &implicitOf(const lua_Shape *s)
{
  if (s == nullptr || s->tree.isNull()) {
    throw Cadmo::Errors::Fatal("[set_uniform] nil shape");
  }
  // Just the root node is looked at. An implicit below a union or another operation is not found
  // and ends in the error below.
  auto *node = dynamic_cast<CSGTree_implicit *>(s->tree.raw());
  if (node == nullptr) {
    throw Cadmo::Errors::Fatal("[set_uniform] only applies to implicits");
  }
  return *node;
}

} // namespace

luabind::object lua_implicit(lua_State *L, const luabind::object &bbMin, const luabind::object &bbMax,
                             const std::string &code, float step, bool solid)
{
  return makeImplicit(L, bbMin, bbMax, code, step, solid);
}

luabind::object lua_implicit_from_file(lua_State *L, const luabind::object &bbMin, const luabind::object &bbMax,
                                       const std::string &path, float step, bool solid)
{
  if (!Cadmo::System::File::exists(path)) {
    throw Cadmo::Errors::Fatal("[implicit_solid_from_file] file '%s' not found", path.c_str());
  }
  // The path is registered with the running script before the read and only once it is known to
  // exist, so a missing file throws without being tracked.
  ScriptHost::runningScript(L).trackFile(path);
  const std::string code = Cadmo::System::loadFileIntoString(path);
  return makeImplicit(L, bbMin, bbMax, code, step, solid);
}

void lua_enable_progressive_rendering(lua_Shape *s, bool enabled)
{
  if (s == nullptr || s->tree.isNull()) {
    throw Cadmo::Errors::Fatal("[enable_progressive_rendering] nil implicit");
  }
  // Any other kind of node is left alone without an error; a nil shape is the one case that
  // throws.
  if (auto *implicit = dynamic_cast<CSGTree_implicit *>(s->tree.raw())) {
    implicit->setProgressive(enabled);
  } else if (auto *volume = dynamic_cast<CSGTree_volume *>(s->tree.raw())) {
    volume->setProgressiveRendering(enabled);
  }
}

void lua_set_uniform_boolean(lua_Shape *s, const std::string &name, bool value)
{
  implicitOf(s).setBoolean(name, value);
}

void lua_set_uniform_scalar(lua_Shape *s, const std::string &name, float value)
{
  implicitOf(s).setScalar(name, value);
}

void lua_set_uniform_vector(lua_Shape *s, const std::string &name, const lua_Vector &value)
{
  implicitOf(s).setVector(name, v3f(value.x, value.y, value.z));
}

void lua_set_uniform_matrix(lua_Shape *s, const std::string &name, const lua_Matrix &value)
{
  implicitOf(s).setMatrix(name, value.m);
}

void lua_set_uniform_texture3d(lua_Shape *s, const std::string &name, lua_Texture3d *texture)
{
  // The target is resolved before the texture is tested, so a wrong shape is reported first when
  // both arguments are bad.
  CSGTree_implicit &node = implicitOf(s);
  if (texture == nullptr) {
    throw Cadmo::Errors::Fatal("[set_uniform] nil texture");
  }
  // The upload has to come before glId() is read below, since the node stores that id as a plain
  // number.
  texture->upload();
  // The node holds a copy, which keeps the shared texture alive as long as the
  // node (or a clone) refers to it, whatever becomes of the Lua value.
  node.setTexture(name, int32_t(texture->glId()), std::make_shared<const lua_Texture3d>(*texture));
}

void lua_set_uniform_volume(lua_Shape *s, const std::string &name, const lua_Shape &volume)
{
  CSGTree_implicit &node = implicitOf(s);
  // A nil tree and a tree whose root is not a voxel volume share one error; the test runs before
  // the node is changed.
  if (volume.tree.isNull() || dynamic_cast<CSGTree_volume *>(volume.tree.raw()) == nullptr) {
    throw Cadmo::Errors::Fatal("[set_uniform] requires a voxel volume as input");
  }
  node.setVolume(name, volume.tree);
  // The shape shares the volume's grid from now on: its charge too.
  s->memory = combinedMemory({s->memory, volume.memory});
}
