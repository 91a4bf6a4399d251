// The voxel volume functions of the scene language: shapes, implicits, 3D
// textures and image stacks turned into voxel volumes, and the in-place edits
// of volumes (smoothing, distance-field iso level).
#include "luabindings.h"

#include "CSGTree_brush.h"
#include "CSGTree_implicit.h"
#include "CSGTree_script.h"
#include "CSGTree_volume.h"
#include "CSGTreeDexelDistanceField.h"
#include "CSGTreeVisitor.h"
#include "DexelBuffer.h"
#include "DexelSolidLines.h"
#include "DistanceFieldContext.h"
#include "LuaLimits.h"
#include "LuaValueCost.h"
#include "SceneImageCharge.h"
#include "ScriptHost.h"
#include "SolidVoxelBytes.h"
#include "VoxelCells.h"

#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/Image/Image.h"
#include "Cadmo/Math/Matrix4x4.h"
#include "Cadmo/System/File.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using Cadmo::Math::v3f;

namespace {

constexpr double kMinVoxelSize = 0.000001;
// Beyond any GPU view: refused by the lines, without an integer overflow.
constexpr int kMaxCellsAlong = 1 << 20;

// What a volume's threshold (CSGTree_volume::setThreshold) takes per voxel
// while it finds the regions: a label (4 bytes), a mark (1) and at most one
// entry of its stack (4: a voxel is pushed once), beside the new current
// grid (1).
constexpr uint64_t kThresholdBytesPerVoxel = 10;

// Charges the running script's budget with a grid of w x h x d voxels.
LuaMemoryBudget::Charge chargeGrid(uint64_t w, uint64_t h, uint64_t d)
{
  return LuaValueCost::chargeFor(w * h * d, "a voxel volume of %llu x %llu x %llu", (unsigned long long)w,
                                 (unsigned long long)h, (unsigned long long)d);
}

// The cells of a voxel volume over a box of the given extent: as many as the
// voxel size fits, at least one, per axis.
int cellsAlong(float extent, double voxelSize)
{
  return int(std::max(1.0, std::min(std::round(double(extent) / voxelSize), double(kMaxCellsAlong))));
}

// 'charge' receives the grid's charge, made with the lines' before either is
// made.
CSGTree::Holder voxelizeScene(const CSGTree::Holder &shape, double voxelSize, LuaMemoryBudget::Charge &charge)
{
  CSGTree::Holder brush(new CSGTree_brush(shape, 0));
  CSGTree::Box tight, span;
  int n[3] = {0, 0, 0}, padded[3] = {0, 0, 0};
  uint64_t voxels = 0;
  char what[128] = "";
  SolidLines lines[3];
  try {
    // (A size past every number lays no cells.)
    if (!std::isfinite(voxelSize)) {
      throw Cadmo::Errors::Fatal("[DexelBuffer] invalid voxel size");
    }
    Cadmo::Memory::Pointer::AutoPtr<DexelBuffer> buffer = createForScene(brush, tight);
    // (A shape without a box makes no buffer: its null pointer says so.)
    buffer->getStaxelRes();
    // The cells tile the shape's box on every axis (see VoxelCells), with one
    // empty voxel beyond it on each side; a line runs through every voxel.
    for (int k = 0; k < 3; ++k) {
      n[k] = cellsAlong(tight.maxs[k] - tight.mins[k], voxelSize);
      padded[k] = n[k] + 2;
      const float pitch = (tight.maxs[k] - tight.mins[k]) / float(n[k]);
      span.mins[k] = tight.mins[k] - pitch;
      span.maxs[k] = tight.maxs[k] + pitch;
    }
    voxels = VoxelCells::paddedBytes(n);
    std::snprintf(what, sizeof(what), "voxelizing a box of %d x %d x %d voxels", n[0], n[1], n[2]);
    if (voxels > uint64_t(UINT32_MAX)) {
      throw Cadmo::Errors::Fatal("exceeded max. number of voxels");
    }
    // The grid, then the lines as they are read: two ends of four bytes an
    // interval and a word a line.
    size_t bytes = size_t(voxels);
    charge = LuaMemoryBudget::chargeCurrent(bytes, what);
    for (int k = 0; k < 3; ++k) {
      lines[k] = solidLinesAlongAxis(*buffer, k, span, padded);
      bytes += lines[k].ends.size() * sizeof(float) + lines[k].first.size() * sizeof(uint32_t);
      charge.resize(bytes, what);
    }
  } catch (const LuaMemoryRefused &) {
    throw;
  } catch (const Cadmo::Errors::Fatal &e) {
    throw Cadmo::Errors::Fatal("[voxelize] %s", e.message());
  }
  CSGTree_volume::GridPtr grid = VoxelCells::paddedGrid(n);
  SolidVoxelBytes::fill(*grid, lines, span);
  for (SolidLines &l : lines) {
    l = SolidLines();
  }
  charge.resize(size_t(voxels), what);
  const float s = float(voxelSize);
  return VoxelCells::volumeOverBox(tight, n, v3f(s, s, s), grid);
}

const lua_Texture3d &r8Texture(const lua_Texture3d *t)
{
  if (t == nullptr) {
    throw Cadmo::Errors::Fatal("[to_voxel_solid] nil texture");
  }
  if (t->kind() != lua_Texture3d::e_R8F) {
    throw Cadmo::Errors::Fatal("[to_voxel_solid] texture is not in r8f format");
  }
  if (t->shadow() == nullptr) {
    throw Cadmo::Errors::Fatal("[to_voxel_solid] texture is not shadowed");
  }
  return *t;
}

// The texture as a volume over the box from lo to hi (see VoxelCells): its
// voxels are the box's cells, or, 'onFaces', samples on the box's faces that
// the cells take at their centres.
luabind::object textureOverBox(lua_State *L, const lua_Texture3d &t, const v3f &lo, const v3f &hi,
                               const v3f &voxelSize, bool onFaces)
{
  // (Set as given: the size form accepts any voxel size.)
  CSGTree::Box B;
  B.mins = lo;
  B.maxs = hi;
  const int n[3] = {t.w(), t.h(), t.d()};
  LuaMemoryBudget::Charge charge = chargeGrid(uint64_t(n[0]) + 2, uint64_t(n[1]) + 2, uint64_t(n[2]) + 2);
  CSGTree_volume::GridPtr grid =
    onFaces ? VoxelCells::paddedGridOfSamples(n, t.shadow()) : VoxelCells::paddedGrid(n, t.shadow());
  return newRecordedShape(L, VoxelCells::volumeOverBox(B, n, voxelSize, grid), std::move(charge));
}

CSGTree_volume &volumeOf(lua_Shape *s, const char *nilMessage, const char *kindMessage)
{
  if (s == nullptr || s->tree.isNull()) {
    throw Cadmo::Errors::Fatal("%s", nilMessage);
  }
  auto *volume = dynamic_cast<CSGTree_volume *>(s->tree.raw());
  if (volume == nullptr) {
    throw Cadmo::Errors::Fatal("%s", kindMessage);
  }
  return *volume;
}

unsigned char thresholdByte(float t) { return (unsigned char)(int(t * 255.0f)); }

} // namespace

luabind::object lua_to_voxel_solid(lua_State *L, lua_Shape *s, double voxelSize)
{
  if (s == nullptr || s->tree.isNull()) {
    throw Cadmo::Errors::Fatal("[to_voxel_solid] nil shape");
  }
  if (!(voxelSize >= kMinVoxelSize)) {
    throw Cadmo::Errors::Fatal("[to_voxel_solid] given voxel size is too small (< 1um)");
  }
  const std::string tag = s->tree->typeTag();
  if (tag == "<implicit>") {
    throw Cadmo::Errors::Fatal("[to_voxel_solid] shape is an implicit_distance_field!");
  }
  if (tag == "<implicit_solid>") {
    const auto &node = dynamic_cast<const CSGTree_implicit &>(*s->tree);
    LuaMemoryBudget::Charge charge;
    CSGTree::Holder volume = lua_voxelize_implicit(node, voxelSize, false, &charge);
    return newRecordedShape(L, volume, std::move(charge));
  }
  LuaMemoryBudget::Charge charge;
  const CSGTree::Holder volume = voxelizeScene(s->tree, voxelSize, charge);
  return newRecordedShape(L, volume, std::move(charge));
}

// A texture of n voxels on an axis spans 0 .. n x the voxel size there.
luabind::object lua_to_voxel_solid_texture(lua_State *L, const lua_Texture3d &t, double voxelSize)
{
  const lua_Texture3d &texture = r8Texture(&t);
  const float vs = float(voxelSize);
  const v3f size(vs, vs, vs);
  const v3f hi(vs * float(texture.w()), vs * float(texture.h()), vs * float(texture.d()));
  return textureOverBox(L, texture, v3f(0, 0, 0), hi, size, false);
}

// The texture's samples lie on the box's faces, (max - min) / (n - 1) apart
// (one sample across an axis fills the box along it); the volume's cells
// divide the box evenly and take the samples' interpolation at their
// centres, so that a texture solid to its faces spans exactly the box.
luabind::object lua_to_voxel_solid_box(lua_State *L, lua_Texture3d *t, lua_Vector *boxMin, lua_Vector *boxMax)
{
  if (boxMin == nullptr || boxMax == nullptr) {
    throw Cadmo::Errors::Fatal("[to_voxel_solid] nil boxMin or boxMax");
  }
  const lua_Texture3d &texture = r8Texture(t);
  const v3f lo(boxMin->x, boxMin->y, boxMin->z), hi(boxMax->x, boxMax->y, boxMax->z);
  for (int k = 0; k < 3; ++k) {
    if (!(lo[k] < hi[k])) {
      throw Cadmo::Errors::Fatal("[to_voxel_solid] empty field volume");
    }
  }
  const v3f size((hi[0] - lo[0]) / float(texture.w()), (hi[1] - lo[1]) / float(texture.h()),
                 (hi[2] - lo[2]) / float(texture.d()));
  return textureOverBox(L, texture, lo, hi, size, true);
}

luabind::object lua_to_voxel_distance_field(lua_State *L, lua_Shape *s, double voxelSize, int margin)
{
  if (s == nullptr || s->tree.isNull()) {
    throw Cadmo::Errors::Fatal("[to_voxel_distance_field] nil shape");
  }
  if (!(voxelSize >= kMinVoxelSize)) {
    throw Cadmo::Errors::Fatal("[to_voxel_distance_field] given voxel size is too small (< 1um)");
  }
  const std::string tag = s->tree->typeTag();
  if (tag == "<implicit_solid>") {
    throw Cadmo::Errors::Fatal("[to_voxel_distance_field] shape is an implicit_solid!");
  }
  if (tag == "<implicit>") {
    const auto &node = dynamic_cast<const CSGTree_implicit &>(*s->tree);
    LuaMemoryBudget::Charge charge;
    CSGTree::Holder volume = lua_voxelize_implicit(node, voxelSize, true, &charge);
    return newRecordedShape(L, volume, std::move(charge));
  }
  // The field's programs exist once the application's context is up.
  if (DistanceFieldContext::s_Context == nullptr) {
    throw Cadmo::Errors::Fatal("[to_voxel_distance_field] no OpenGL context for distance fields");
  }
  const voxelize_distance_field::t_Mode mode = {0, 0};
  return newRecordedShape(L, voxelizeDistanceFieldVolume(mode, s->tree, float(voxelSize), margin));
}

void lua_smooth_voxels(lua_Shape *s, int width, bool keepVolume)
{
  if (width <= 0) {
    return;
  }
  CSGTree_volume &volume =
    volumeOf(s, "[smooth_voxels] nil shape", "[smooth_voxels] requires a voxel volume as input");
  VoxelGrid &grid = *volume.currentGrid();
  const uint64_t before = grid.countBelow(thresholdByte(volume.threshold()));
  {
    // The filter's extra grid, for the time it lives.
    const LuaMemoryBudget::Charge scratch = chargeGrid(grid.width, grid.height, grid.depth);
    grid.smooth(width);
  }
  if (!keepVolume) {
    return;
  }
  // Bisection on the threshold until the solid's voxel count is back.
  float lo = 0.0f, hi = 1.0f;
  for (;;) {
    const float mid = (lo + hi) / 2.0f;
    const uint64_t c = grid.countBelow(thresholdByte(mid));
    if (c > before) {
      hi = mid;
    } else {
      lo = mid;
    }
    const uint64_t gap = c > before ? c - before : before - c;
    if (gap <= 16 || std::fabs(hi - lo) <= 0.01f) {
      break;
    }
  }
  volume.setThresholdValue((lo + hi) / 2.0f);
}

void lua_set_distance_field_iso(lua_Shape *s, float iso)
{
  CSGTree_volume &volume = volumeOf(s, "[set_distance_field_iso] nil shape",
                                    "[set_distance_field_iso] requires a voxel distance field as input");
  // (A threshold of nan would hide the whole volume without a word; one
  // beyond either end fills it or empties it.)
  if (std::isnan(iso)) {
    throw Cadmo::Errors::Fatal("[set_distance_field_iso] the iso level must be a number, not nan");
  }
  // Every distance field has the same bytes, whatever made it.
  const float t = (iso * CSGTree_volume::e_DistanceBytesPerUnit + 128.0f) / 255.0f;
  volume.setThresholdValue(std::clamp(t, 0.0f, 1.0f));
}

luabind::object lua_volume_stack(lua_State *L, const std::string &prefix, float sx, float sy, float sz, float t)
{
  std::vector<std::string> names;
  Cadmo::System::File::listFiles(prefix, names);
  std::sort(names.begin(), names.end());
  if (names.empty()) {
    std::cerr << "[volume_stack] cannot find any file" << std::endl;
    return luabind::object();
  }
  // A prefix without a folder names files of the working folder.
  const bool hasFolder = prefix.find_last_of("/\\") != std::string::npos;
  const std::string folder = hasFolder ? Cadmo::System::File::extractPath(prefix) + "/" : std::string();
  const auto pathOf = [&](const std::string &name) { return folder + name; };

  Script &script = ScriptHost::runningScript(L);
  script.trackFile(pathOf(names[0]));
  Script::LoadedFile &entry = script.loadedFileEntry(pathOf(names[0]));
  if (!entry.shape.isNull()) {
    auto *volume = dynamic_cast<CSGTree_volume *>(entry.shape.raw());
    if (volume != nullptr) {
      if (std::fabs(t - volume->threshold()) > 0.1f) {
        const LuaMemoryBudget::Charge work = LuaMemoryBudget::chargeCurrent(
          size_t(uint64_t(volume->sourceGrid()->size) * kThresholdBytesPerVoxel), "volume_stack's threshold");
        volume->setThreshold(t);
      } else {
        volume->setThresholdValue(t);
      }
      lua_Shape shape(&script, entry.shape);
      shape.memory = entry.memory;
      return luabind::object(L, shape);
    }
  }

  using Cadmo::Image::ImageRGB;
  // Each image, charged before its pixels are decoded; one at a time.
  SceneImageCharge images("volume_stack");
  std::unique_ptr<ImageRGB> first(Cadmo::Image::loadImage<ImageRGB>(pathOf(names[0]).c_str()));
  const uint32_t w = first->w(), h = first->h();
  first.reset();
  LuaMemoryBudget::Charge charge = chargeGrid(w, h, names.size());
  CSGTree_volume::GridPtr grid(new VoxelGrid());
  unsigned char *data = grid->allocate(w, h, uint32_t(names.size()));
  std::fill_n(data, grid->size, (unsigned char)0);
  for (size_t i = 0; i < names.size(); ++i) {
    std::unique_ptr<ImageRGB> image(Cadmo::Image::loadImage<ImageRGB>(pathOf(names[i]).c_str()));
    if (image->w() != w || image->h() != h) {
      std::cerr << "[volume_stack] inconsistent image sizes" << std::endl;
      return luabind::object();
    }
    const auto *pixels = image->pixels();
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        grid->at(x, y, uint32_t(i)) = pixels[size_t(y) * w + x][0];
      }
    }
  }
  // (The last image is gone.)
  images.keep(0);
  auto *volume = new CSGTree_volume(v3f(sx, sy, sz), t, grid);
  CSGTree::Holder holder(volume);
  {
    // The threshold keeps a current grid beside the source grid.
    const LuaMemoryBudget::Charge work = LuaMemoryBudget::chargeCurrent(
      size_t(uint64_t(grid->size) * kThresholdBytesPerVoxel), "volume_stack's threshold");
    volume->setThreshold(t);
  }
  charge.resize(size_t(uint64_t(grid->size) * 2), "volume_stack's grids");
  entry.shape = holder;
  // Charged as long as the entry keeps the grid for the scene's later calls.
  luabind::object shape = newRecordedShape(L, holder, std::move(charge));
  entry.memory = luabind::object_cast<lua_Shape *>(shape)->memory;
  return shape;
}
