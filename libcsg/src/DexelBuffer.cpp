/*
 * Draws a CSG scene into per-pixel fragment lists on the GPU and evaluates the brushes' CSG
 * expressions over them in generated shader code. init() sets up the programs, prepareScene()
 * uploads the tables and recompiles when an expression or the number of ids changes,
 * staxelizeScene() fills the lists, and the resolve functions run them through the CSG program
 * into a new table. A changed matrix or primitive table sets m_Dirty, and the next
 * staxelizeScene() then empties the lists and draws again. The done flag of each primitive lets a
 * progressive call add to lists that already exist.
 */
#include "DexelBuffer.h"

#include "CSGTreeUnitedGroups.h"

#include "ProjectBoxToScreen.h"
#include "ScreenRectToClipPlanes.h"

#include "DexelPassHelpers.h"
#include "DexelRecordBudget.h"
#include "GLSLSnippets.h"
#include "LuaLimits.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/GLHelpers/GLException.h"
#include "Cadmo/Geometry/TransformBox.h"
#include "Cadmo/Math/Random.h"
#include "Cadmo/System/Console.h"

#include "glimt/glimt.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <vector>

using Cadmo::GLHelpers::GLTexBuffer;
using Cadmo::Math::v3f;
using Cadmo::Math::v4f;
using namespace Cadmo::System;
using namespace dexelPass;

namespace {

// Image units of the resolve pass.
const int e_UnitInput = 1;
// The units must stay consecutive: resolve() unbinds them with a loop from the first to the last.
const int e_UnitOutput = 2;
const int e_UnitOverflow = 3;
const int e_UnitCSGIds = 4;

// The first-hit event: primitive, normalised distance and brush of the first
// change of region, seen from the viewer.
const char *const e_FirstHitEvent = "      o_PixColor = vec4(         float(prim_id_prev),         0,         "
                                    "float(MAX_DEPTH-1-depth)/float(MAX_DEPTH),         float(brush) ); \n"
                                    "      return; \n      ";

const char *const e_BoxDeclarations = "layout(r32ui) coherent uniform uimageBuffer u_Box;\n";

// The per-pixel box: the least and greatest (x, y, depth) of the pixel's
// region changes, stored as six words; (2^24, 2^24, 2^24, 0, 0, 0) without.
const char *const e_BoxInit = "  uvec3 mins = uvec3(1u << 24);\n  uvec3 maxs = uvec3(0u);\n";
const char *const e_BoxEvent = "  mins = min(mins, uvec3(key, depth));\n  maxs = max(maxs, uvec3(key, depth));\n";
// Pixels lie row by row, six words each: with V = 512, pixel (3, 1) starts at word 6 * (3 + 512) =
// 3090.
const char *const e_BoxFinal = "  {\n"
                               "    int b = int(6u * (key.x + V * key.y));\n"
                               "    imageStore(u_Box, b, uvec4(mins.x));\n"
                               "    imageStore(u_Box, b + 1, uvec4(mins.y));\n"
                               "    imageStore(u_Box, b + 2, uvec4(mins.z));\n"
                               "    imageStore(u_Box, b + 3, uvec4(maxs.x));\n"
                               "    imageStore(u_Box, b + 4, uvec4(maxs.y));\n"
                               "    imageStore(u_Box, b + 5, uvec4(maxs.z));\n"
                               "    memoryBarrier();\n"
                               "  }\n";

// The transparent view: every solid span composited front to back in one
// bluish grey, darkened by the span's thickness; clr.a is what still shows
// through.
const char *const e_ViewInit = "  uint lastd = MAX_DEPTH + 256u;\n  clr = vec4(0.0, 0.0, 0.0, 1.0);\n";
// The normal is unpacked from data: bit 31 is the sign of z, bits 24 to 30 hold x and bits 16 to
// 23 hold y. The unsigned lastd - depth needs events in descending depth. Attenuation applies only
// where the region becomes empty, and saturates at 1/30 of the depth range: a span of 1/60 gives
// 0.5 to the power 0.75, about 0.59.
const char *const e_ViewEvent =
  "  {\n"
  "    vec3 n;\n"
  "    n.x = 2.0 * float((data >> 24) & 127u) / 127.0 - 1.0;\n"
  "    n.y = 2.0 * float((data >> 16) & 255u) / 255.0 - 1.0;\n"
  "    n.z = (2.0 * float(data >> 31) - 1.0) * sqrt(max(0.0, 1.0 - n.x * n.x - n.y * n.y));\n"
  "    float diff = abs(n.z) + 0.2;\n"
  "    float spec = pow(abs(n.z), 30.0);\n"
  "    vec3 bclr = diff * vec3(0.7, 0.8, 0.9) + vec3(0.5 * spec);\n"
  "    float opp = Opacity;\n"
  "    float atten = 0.0;\n"
  "    if (inside == empty) {\n"
  "      float len = float(lastd - depth) / float(MAX_DEPTH);\n"
  "      atten = pow(min(30.0 * len, 1.0), 0.75);\n"
  "    }\n"
  "    clr.rgb = (bclr * opp * (1.0 - atten) + (1.0 - opp) * atten * vec3(0.1)) * clr.a + clr.rgb;\n"
  "    clr.a = (1.0 - opp) * (1.0 - atten) * clr.a;\n"
  "    lastd = depth;\n"
  "  }\n";

// The comparison is exact, without tolerance, since its result decides whether the stored lists
// are stale. A matrix holding a NaN therefore marks them stale each time it is set.
bool differs(const Cadmo::Math::Matrix4x4<float> &a, const Cadmo::Math::Matrix4x4<float> &b)
{
  for (int k = 0; k < 16; ++k) {
    // A NaN differs from everything.
    if (!(a[k] == b[k])) {
      return true;
    }
  }
  return false;
}

} // namespace

// ---- life cycle -------------------------------------------------------------

DexelBuffer::DexelBuffer(const Cadmo::Memory::Pointer::AutoPtr<CSGProcessingContext> &context) : m_Context(context)
{
  if (m_Context.isNull()) {
    throw Cadmo::Errors::Fatal("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, __LINE__);
  }
  construct();
}

DexelBuffer::DexelBuffer() : m_Context(new CSGProcessingContext())
{
  construct();
}

// Shared by both constructors. The shader programs are set up later, by init().
void DexelBuffer::construct()
{
  m_BrushColors.allocate(MAX_NUMBER_OF_BRUSHES);
  for (int b = 0; b < MAX_NUMBER_OF_BRUSHES; ++b) {
    m_BrushColors[b] = v3f(0.0f, 0.0f, 0.0f);
  }
  for (int i = 0; i < 3; ++i) {
    m_LightPos[i] = v3f(0.0f, 0.0f, 0.0f);
    m_LightColor[i] = v3f(0.0f, 0.0f, 0.0f);
  }
  m_Factories.reset(new PrimitiveFactoryTable());
  registerDexelPrimitiveFactories(*m_Factories);
}

DexelBuffer::~DexelBuffer()
{
  // The programs and tables go with their members.
  m_BrushExpressions.clear();
  m_FirstHitTarget = Cadmo::Memory::Pointer::AutoPtr<t_ImageTarget>();
  m_NormalTarget = Cadmo::Memory::Pointer::AutoPtr<t_ImageTarget>();
}

void DexelBuffer::init(unsigned res, unsigned numRecords)
{
  uint64_t records = numRecords;
  if (records == 0) {
    // Four records a pixel by default, within the limit: a resolution of 1024 asks for 4,194,304.
    // The product is taken in 64 bits because the square of a large resolution would wrap.
    records = std::min<uint64_t>(4 * uint64_t(res) * uint64_t(res), maxNumRecords(res));
  }
  Staxelizer::init(res, unsigned(records));
  try {
    // With no expression on record, the next prepareScene() sees each text that is not empty as
    // changed and compiles it.
    clearBrushExpressions();
    const std::string defines = AutoBindShader::csgNumberDefines(e_InitialNumCSGIds);
    m_GetFragsProgram.init();
    m_VolumeProgram.init();
    m_NormalsProgram.init();
    m_BoxReduceProgram.init();
    // Slots are filled before the init() of their program, which builds from their contents.
    m_ViewProgram.slot("DEFINES") = defines;
    m_ViewProgram.slot("INIT") = e_ViewInit;
    m_ViewProgram.slot("EVENT") = e_ViewEvent;
    m_ViewProgram.init();
    m_BoxProgram.slot("DEFINES") = defines;
    m_BoxProgram.slot("DECLARATIONS") = e_BoxDeclarations;
    m_BoxProgram.slot("INIT") = e_BoxInit;
    m_BoxProgram.slot("EVENT") = e_BoxEvent;
    m_BoxProgram.slot("FINAL") = e_BoxFinal;
    m_BoxProgram.init();
    m_FirstHitProgram.slot("DEFINES") = defines;
    m_FirstHitProgram.slot("EVENT") = e_FirstHitEvent;
    m_FirstHitProgram.init();
    m_ResolveProgram.slot("DEFINES") = defines;
    m_ResolveProgram.init();
    m_ShadeProgram.slot("SHADING CODE") = defaultShadingCode();
    m_ShadeProgram.init();
    setFragmentCode(dexelDataCode().c_str());
    // The parameter belongs to the staxelizer's program, so it is looked up after the fragment
    // code has been set.
    m_IdParam.init(staxelizerProgram(), "Id");
    for (int i = 0; i < 3; ++i) {
      m_LightPos[i] = v3f(0.0f, 0.0f, 0.0f);
    }
    m_BackgroundColor = v3f(0.5f, 0.5f, 0.5f);
    for (int b = 0; b < MAX_NUMBER_OF_BRUSHES; ++b) {
      m_BrushColors[b] = Cadmo::Math::randomPointTable(b);
    }
  } catch (const Cadmo::GLHelpers::GLException &e) {
    // Passes without their programs would run on: the caller must know.
    std::cerr << e.message() << std::endl;
    throw;
  } catch (const Cadmo::Errors::Fatal &e) {
    std::cerr << e.message() << std::endl;
    throw;
  }
  clearBrushExpressions();
}

void DexelBuffer::clear()
{
  Staxelizer::clear();
  m_Dirty = false;
  // The primitives' states go back together with the lists; a primitive still marked done would be
  // skipped by the next pass and be absent from the emptied lists.
  m_Context->resetPrimitiveStates();
}

// ---- matrices -----------------------------------------------------------------

bool DexelBuffer::setProjectionMatrix(const t_Matrix &m)
{
  if (differs(m, m_Projection)) {
    m_Dirty = true;
  }
  m_Projection = m;
  // Row 3, column 2: 0 for an orthographic projection, -1 for a perspective one.
  setFlipOrient(m[14] >= 0.0f);
  return flipOrient();
}

void DexelBuffer::setViewMatrix(const t_Matrix &m)
{
  if (differs(m, m_View)) {
    m_View = m;
    m_Dirty = true;
  }
}

void DexelBuffer::setModelMatrix(const t_Matrix &m)
{
  if (differs(m, m_Model)) {
    m_Model = m;
    m_Dirty = true;
  }
}

// Unlike the matrices, a light does not mark the fragment lists as stale.
void DexelBuffer::setLight(int i, const v3f &pos, const v3f &color, float specExp)
{
  CADMO_ASSERT(i >= 0 && i < 3);
  m_LightPos[i] = pos;
  m_LightColor[i] = color;
  m_LightSpecExp[i] = specExp;
}

void DexelBuffer::zNearFar(float &zNear, float &zFar) const
{
  zNear = 1.0f;
  zFar = 1.0f;
  const float m22 = m_Projection[10], m23 = m_Projection[11], m32 = m_Projection[14];
  // Inverts the usual perspective terms. For near 1 and far 3, m22 is -2 and m23 is -3, which
  // gives -3 / -3 = 1 and -3 / -1 = 3. An orthographic projection leaves both at 1.
  if (m32 < 0.0f) {
    zNear = m23 / (m22 - 1.0f);
    zFar = m23 / (m22 + 1.0f);
  }
}

Cadmo::Geometry::AAB<3, float> DexelBuffer::viewBox() const
{
  return viewBoxOf(m_Projection);
}

// Solves scale * x + offset = -1 on each axis for the lower corner, then adds 2 / scale for the
// upper one. A scale of 0.02 with offset -1 gives 0 to 100. It reads only the diagonal and the
// offsets, so the matrix must have no rotation or shear.
Cadmo::Geometry::AAB<3, float> DexelBuffer::viewBoxOf(const t_Matrix &m)
{
  CADMO_ASSERT(m[14] == 0.0f && "mat.at(2, 3) == 0.0f");
  Cadmo::Geometry::AAB<3, float> box;
  box.mins = v3f((-1.0f - m[3]) / m[0], (-1.0f - m[7]) / m[5], (-1.0f - m[11]) / m[10]);
  box.maxs = v3f(box.mins[0] + 2.0f / m[0], box.mins[1] + 2.0f / m[5], box.mins[2] + 2.0f / m[10]);
  return box;
}

// ---- scene and expressions ----------------------------------------------------

void DexelBuffer::findTurnedMeshes()
{
  const std::vector<PrimitiveRecord> &records = m_Context->m_Primitives;
  // All zero means drawn as they are; this is also the answer when the function returns early.
  m_Turned.assign(records.size(), 0);
  std::vector<Cadmo::Geometry::AAB<3, float>> placed(records.size());
  std::vector<char> mesh(records.size(), 0), in(records.size(), 0);
  bool any = false;
  for (size_t i = 0; i < records.size(); ++i) {
    // Objects of other types take no part: they hold no mesh and are never turned.
    const auto *object = dynamic_cast<const CSGScenePrimitive<DexelBuffer> *>(records[i].object.raw());
    if (object == nullptr) {
      continue;
    }
    mesh[i] = 1;
    in[i] = object->facesIn() ? 1 : 0;
    any = any || in[i] != 0;
    placed[i] = Cadmo::Geometry::transformBox(records[i].transform,
                                              const_cast<CSGScenePrimitive<DexelBuffer> *>(object)->box());
  }
  // When no mesh faces in, the rules below make every mesh solid and turn none, so the pairwise
  // search can be skipped.
  if (!any) {
    return;
  }
  const std::unordered_map<const CSGTree *, int> united = unitedGroups(m_Context->m_Root);
  std::vector<int> group(records.size(), -1);
  for (size_t i = 0; i < records.size(); ++i) {
    const auto found = records[i].node.isNull() ? united.end() : united.find(records[i].node.raw());
    // A record outside any united group gets -1 and has no holder, because holder() only pairs
    // meshes of the same group.
    group[i] = found == united.end() ? -1 : found->second;
  }
  const auto volume = [](const Cadmo::Geometry::AAB<3, float> &b) {
    return (double(b.maxs[0]) - double(b.mins[0])) * (double(b.maxs[1]) - double(b.mins[1])) *
           (double(b.maxs[2]) - double(b.mins[2]));
  };
  // (Within a micrometre.)
  const auto within = [](const Cadmo::Geometry::AAB<3, float> &inner, const Cadmo::Geometry::AAB<3, float> &outer) {
    for (int a = 0; a < 3; ++a) {
      if (double(inner.mins[a]) < double(outer.mins[a]) - 1e-3 ||
          double(inner.maxs[a]) > double(outer.maxs[a]) + 1e-3) {
        return false;
      }
    }
    return true;
  };
  // The innermost mesh holding mesh i (of the smallest larger box), or -1.
  const auto holder = [&](size_t i) {
    long best = -1;
    const double vi = volume(placed[i]);
    for (size_t j = 0; j < records.size(); ++j) {
      const double vj = volume(placed[j]);
      // Of two equal volumes the lower index counts as the larger, so identical boxes cannot hold
      // each other. The sort below breaks ties in the same way.
      if (j != i && mesh[j] != 0 && group[i] >= 0 && group[j] == group[i] && (vj != vi ? vj > vi : j < i) &&
          within(placed[i], placed[j]) &&
          (best < 0 || vj < volume(placed[size_t(best)]))) {
        best = long(j);
      }
    }
    return best;
  };
  // Whether each mesh prints as the solid it bounds, holders first (a
  // holder's box is larger): one that no mesh holds does; one facing in
  // does where its innermost holder does not (its cavity's island); one
  // facing out does unless its innermost holder faces in and does (a letter
  // written inside out, its counter facing out). A mesh is drawn turned
  // round where it faces in and prints as a solid, or faces out and does
  // not.
  std::vector<size_t> order;
  for (size_t i = 0; i < records.size(); ++i) {
    if (mesh[i] != 0) {
      order.push_back(i);
    }
  }
  // Larger boxes come first, which settles solid[] for a holder before the meshes inside it read
  // it.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const double va = volume(placed[a]), vb = volume(placed[b]);
    return va != vb ? va > vb : a < b;
  });
  std::vector<char> solid(records.size(), 1);
  for (const size_t i : order) {
    const long h = holder(i);
    if (h >= 0) {
      const bool held = solid[size_t(h)] != 0;
      // Take a shell facing out, a cavity facing in and an island facing in, nested. The shell is
      // solid; the cavity is not, since its holder is; the island is solid again, since its holder
      // is not. Only the island faces in and is solid, so only it is turned.
      solid[i] = in[i] != 0 ? !held : !(in[size_t(h)] != 0 && held);
    }
    m_Turned[i] = (in[i] != 0) == (solid[i] != 0) ? 1 : 0;
  }
}

void DexelBuffer::prepareScene()
{
  // The upload comes first: the turned meshes, the id table and the expressions below are all
  // derived from the context's tables.
  if (m_Context->uploadPrimitiveTables(*m_Factories)) {
    m_Dirty = true;
  }
  findTurnedMeshes();
  const uint32_t count = m_Context->m_NumPrimIds;
  // The table is rebuilt on each call because its size follows the number of primitive ids.
  m_PrimIds2CSGIds.terminate();
  // One word at least: an empty scene still binds a table.
  m_PrimIds2CSGIds.init(4u * std::max<uint32_t>(count, 1u), GL_R32I);
  if (count > 0) {
    m_PrimIds2CSGIds.upload(m_Context->m_PrimIds2CSGIdsHost);
  }
  CADMO_GL_CHECK_ERROR;

  bool changed = false;
  // An empty scene compiles with N = 1: compare what the programs would get.
  const int n = int(m_Context->m_NumCSGIds);
  if (std::max(n, 1) != getNumCSGIds()) {
    setNumCSGIds(n);
    changed = true;
  }
  std::set<int> brushes(m_Context->m_Brushes.begin(), m_Context->m_Brushes.end());
  // Brushes already on record are checked too, so that one which has left the scene does not keep
  // its old expression.
  for (const auto &entry : m_BrushExpressions) {
    brushes.insert(entry.first);
  }
  for (int b : brushes) {
    const std::string e = m_Context->buildCSGExpression(b);
    auto found = m_BrushExpressions.find(b);
    const std::string current = found == m_BrushExpressions.end() ? std::string() : found->second;
    if (e != current) {
      setBrushExpression(e, b);
      changed = true;
    }
  }
  // One compilation serves both causes, a new number of ids and new texts, as both only fill slots
  // up to here.
  if (changed) {
    try {
      compileBrushExpressions();
    } catch (...) {
      // The map must not claim texts that no program holds: the next call
      // sees the change again and retries.
      clearBrushExpressions();
      throw;
    }
  }
}

// Only the slots change; the programs take the number at their next init(). All four must carry
// the same one, because getNumCSGIds() reads it back from the view program alone.
void DexelBuffer::setNumCSGIds(int n)
{
  const std::string defines = AutoBindShader::csgNumberDefines(n);
  m_ViewProgram.slot("DEFINES") = defines;
  m_BoxProgram.slot("DEFINES") = defines;
  m_FirstHitProgram.slot("DEFINES") = defines;
  m_ResolveProgram.slot("DEFINES") = defines;
}

int DexelBuffer::getNumCSGIds() const
{
  return AutoBindShader::csgNumberFromDefines(m_ViewProgram.slot("DEFINES"));
}

// Only records the text; compileBrushExpressions() puts it into the programs.
void DexelBuffer::setBrushExpression(const std::string &expression, int brush)
{
  m_BrushExpressions[brush] = expression;
}

void DexelBuffer::clearBrushExpressions()
{
  m_BrushExpressions.clear();
}

void DexelBuffer::compileBrushExpressions()
{
  std::string text = "int val = empty;\n";
  // Each line overrides the ones before it, so the reverse order lets the lowest brush win. With
  // brushes 0 and 2 the test for 2 is written first, and a point inside both ends as 0. A point
  // inside none stays empty.
  for (auto it = m_BrushExpressions.rbegin(); it != m_BrushExpressions.rend(); ++it) {
    text += "val = (" + it->second + ") ? " + std::to_string(it->first) + " : val;\n";
  }
  text += "return val;\n";
  m_ViewProgram.slot("CSG CODE") = text;
  m_BoxProgram.slot("CSG CODE") = text;
  m_FirstHitProgram.slot("CSG CODE") = text;
  m_ResolveProgram.slot("CSG CODE") = text;
  m_ViewProgram.init();
  m_BoxProgram.init();
  m_FirstHitProgram.init();
  m_ResolveProgram.init();
}

void DexelBuffer::setPrimitiveId(int id)
{
  m_IdParam.set(id);
}

// Does nothing here; drawPrimitives() calls it after each primitive whose render() has returned.
void DexelBuffer::afterPrimitive() {}

// ---- colours and display state ----------------------------------------------------

void DexelBuffer::setBrushColor(int brush, const v3f &color)
{
  CADMO_ASSERT(brush >= 0 && brush < MAX_NUMBER_OF_BRUSHES);
  m_BrushColors[brush] = color;
}

v3f DexelBuffer::getBrushColor(int brush) const
{
  CADMO_ASSERT(brush >= 0 && brush < MAX_NUMBER_OF_BRUSHES);
  return m_BrushColors[brush];
}

void DexelBuffer::setViewportOrigin(int x, int y)
{
  m_ViewportX = x;
  m_ViewportY = y;
}

void DexelBuffer::setOpacity(float opacity)
{
  m_Opacity = opacity;
}

void DexelBuffer::setStaxelRes(unsigned v)
{
  Staxelizer::setStaxelRes(v);
}

unsigned DexelBuffer::getStaxelRes() const
{
  return Staxelizer::getStaxelRes();
}

void DexelBuffer::setViewAll(int on)
{
  // Only the low eight bits are kept, so 256 reads back as 0.
  m_ViewAll = uint8_t(on & 0xFF);
}

int DexelBuffer::getViewAll() const
{
  return m_ViewAll;
}

// True when the last staxelizeScene() either emptied stale lists or had a primitive to draw.
bool DexelBuffer::hasRendered() const
{
  return m_Rendered;
}

// ---- drawing ----------------------------------------------------------------------

bool DexelBuffer::staxelizeScene(bool progressive)
{
  // Runs one pass and, if the record table was too small, a second one with a larger table. There
  // is no third attempt.
  ViewportGuard viewport;
  m_Rendered = false;
  m_FailureCause.clear();
  if (m_Dirty) {
    // Emptying stale lists already changes the result, even if no primitive is then in view.
    m_Rendered = true;
    clear();
  }
  auto pass = [&] {
    begin(m_Projection, m_View);
    drawPrimitives(progressive);
    return staxelize();
  };
  if (pass()) {
    return true;
  }
  auto failed = [&](uint32_t interrupt) {
    m_FailureCause = passFailureCause(interrupt);
    std::cerr << Console::red << "[DexelBuffer] " << m_FailureCause << Console::gray << std::endl;
    return false;
  };
  // A list too long for the insertion stays too long in a larger table.
  if ((lastInterrupt() & e_InterruptList) == 0) {
    if (!ensureRecordCapacity()) {
      // The budget refused: the lists keep what the pass stored.
      return failed(e_InterruptRecords);
    }
    // ensureRecordCapacity() has emptied the lists and reset the primitives, so this pass draws
    // the whole scene again.
    if (pass()) {
      return true;
    }
    m_RequiredRecords = readNumInserted();
  }
  // A complete pass that failed leaves no partial lists behind, whereas a progressive one keeps
  // what it has stored.
  if (!progressive) {
    clear();
  }
  return failed(lastInterrupt());
}

std::string DexelBuffer::passFailureCause(uint32_t interrupt) const
{
  // The list limit is tested first because more memory would not help it. The other text uses
  // m_RequiredRecords, which must have been read from the failed pass beforehand.
  if ((interrupt & e_InterruptList) != 0) {
    return "too many overlapping surfaces at one pixel: more than 1,024";
  }
  return "not enough GPU memory for the scene's fragments: " + std::to_string(m_RequiredRecords) + " records";
}

std::string DexelBuffer::failureText(const char *text) const
{
  if (m_FailureCause.empty()) {
    return text;
  }
  return std::string(text) + " (" + m_FailureCause + ")";
}

bool DexelBuffer::ensureRecordCapacity()
{
  // Read before anything else, since the count belongs to the failed pass and the lists are
  // started afresh below.
  const unsigned required = readNumInserted();
  m_RequiredRecords = required;
  std::cerr << Console::yellow << "[DexelBuffer] Num required records: " << required << Console::gray << std::endl;
  const std::optional<unsigned> n = dexelRecordBudget(required, maxNumRecords(m_Res), m_Res, std::cerr);
  if (!n) {
    return false;
  }
  std::cerr << Console::yellow << "[DexelBuffer] Reallocating records: " << *n << Console::gray << std::endl;
  setNumRecords(*n);
  clear();
  return true;
}

void DexelBuffer::drawPrimitives(bool progressive)
{
  // Both sides of a surface are needed, as one face opens a solid span and the opposite one closes
  // it.
  glDisable(GL_CULL_FACE);
  for (int i = 0; i < 4; ++i) {
    glEnable(GL_CLIP_DISTANCE0 + i);
  }
  float zNear = 1.0f, zFar = 1.0f;
  zNearFar(zNear, zFar);
  const t_Matrix viewProj = m_Projection * m_View;
  const t_Matrix viewProjModel = viewProj * m_Model;

  // m_Turned is indexed by record, so a different count makes it unusable. A change that keeps the
  // count is only picked up by prepareScene().
  if (m_Turned.size() != m_Context->m_Primitives.size()) {
    findTurnedMeshes();
  }
  unsigned drawId = 0;
  try {
    for (PrimitiveRecord &r : m_Context->m_Primitives) {
      // Counted before any skip, so the id is the record's index plus one in every pass, and
      // m_Turned[drawId - 1] finds its entry.
      ++drawId;
      if (r.done) {
        continue;
      }
      // The box is projected without r.transform, so it must already be given in the placed
      // coordinates.
      const Cadmo::Math::Tuple<float, 4> rect = projectBoxToScreen(viewProjModel, r.roi);
      // The negated comparison treats NaN bounds as empty as well.
      const bool emptyRect = !(rect[0] <= rect[2] && rect[1] <= rect[3]) || !std::isfinite(rect[0]) ||
                             !std::isfinite(rect[1]) || !std::isfinite(rect[2]) || !std::isfinite(rect[3]);
      if (emptyRect) {
        // Nothing of it can change the scene; its planes would not be finite.
        r.done = true;
        continue;
      }
      m_Rendered = true;
      // In a progressive pass, an object that still reports itself progressive stays open for the
      // next call; any other is drawn once until the states are reset.
      if (!progressive || !r.object->isProgressive(r.node)) {
        r.done = true;
      }
      const t_Matrix &M = r.transform;
      t_Matrix linear = M;
      // Elements 3, 7 and 11 are the translation. The determinant of the rest is negative when the
      // transform mirrors: scaling x by -1 gives -1.
      linear[3] = 0.0f;
      linear[7] = 0.0f;
      linear[11] = 0.0f;
      const float det = linear.det();
      r.orientation = det;

      Cadmo::Math::Tuple<float, 4> planes[4];
      screenRectToClipPlanes(zNear, zFar, viewProj, rect, planes);
      // Changing the sign of all four coefficients keeps the same plane but swaps the side that is
      // kept.
      if (flipOrient()) {
        for (auto &p : planes) {
          for (int k = 0; k < 4; ++k) {
            p[k] = -p[k];
          }
        }
      }
      setClipPlanes(v4f(planes[0][0], planes[0][1], planes[0][2], planes[0][3]),
                    v4f(planes[1][0], planes[1][1], planes[1][2], planes[1][3]),
                    v4f(planes[2][0], planes[2][1], planes[2][2], planes[2][3]),
                    v4f(planes[3][0], planes[3][1], planes[3][2], planes[3][3]));
      m_PrimitiveMatrix = M;
      setModel(m_Model * M);
      setPrimitiveId(r.primId);

      auto *object = dynamic_cast<RasterizablePrimitivesT<DexelBuffer> *>(r.object.raw());
      if (object == nullptr) {
        throw Cadmo::Errors::Fatal("Invalid pointer !, file %s, line %d", CADMO_SOURCE_FILE, __LINE__);
      }
      // Held for the call: the object may be the record's only holder.
      const Cadmo::Memory::Pointer::AutoPtr<RasterizablePrimitives> keep = r.object;
      // (A mesh drawn turned round is drawn as mirrored.)
      const bool mirrored = (det < 0.0f) != (m_Turned[drawId - 1] != 0);
      if (mirrored) {
        toggleFlipOrient();
      }
      try {
        object->render(*this, drawId, r.node, progressive);
      } catch (...) {
        // The toggle must be undone on this path too, or every later primitive would start from
        // the wrong orientation.
        if (mirrored) {
          toggleFlipOrient();
        }
        throw;
      }
      if (mirrored) {
        toggleFlipOrient();
      }
      afterPrimitive();
    }
  } catch (...) {
    // The clip distances are global GL state, so they are switched off before the exception
    // leaves.
    for (int i = 0; i < 4; ++i) {
      glDisable(GL_CLIP_DISTANCE0 + i);
    }
    throw;
  }
  for (int i = 0; i < 4; ++i) {
    glDisable(GL_CLIP_DISTANCE0 + i);
  }
}

// ---- resolve ----------------------------------------------------------------------

void DexelBuffer::ensurePassTarget()
{
  // The target only makes the quad run one fragment per pixel; the results go through the bound
  // images. It is replaced when the resolution changes.
  if (!m_PassTarget.isNull() && m_PassTarget->width() == m_Res) {
    return;
  }
  m_PassTarget = decltype(m_PassTarget)(
    new Cadmo::GPUTex::RenderTarget2D<Cadmo::Math::Tuple<unsigned char, 1>>(m_Res, m_Res));
}

void DexelBuffer::resolve(float filterSize, GLTexBuffer &out)
{
  CADMO_GL_CHECK_ERROR;
  ViewportGuard viewport;
  // The table starts with 8 bytes a pixel of heads, followed by records of 12 bytes. At a
  // resolution of 512 the heads take 2,097,152 bytes.
  const uint64_t heads = 8 * uint64_t(m_Res) * uint64_t(m_Res);
  if (out.glId() == 0 || out.size() < heads) {
    throw Cadmo::Errors::Fatal("[resolve] the output table has no room for the heads");
  }
  // What the output table can hold, not what the input holds: a smaller
  // output must report its overflow.
  uint64_t capacity = (out.size() - heads) / 12;
  // viewBox() asserts an orthographic projection, so resolving needs one.
  const Cadmo::Geometry::AAB<3, float> box = viewBox();
  const float depthRange = box.maxs[2] - box.mins[2];
  const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
  const GLboolean cullFace = glIsEnabled(GL_CULL_FACE);

  for (int attempt = 0;; ++attempt) {
    // The overflow flag and the counter are made anew for each attempt, so the second does not
    // start with the counts of the first.
    GLTexBuffer overflow(4, GL_R32UI);
    zeroFill(overflow);
    const unsigned counter = newZeroCounter();
    glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, counter);
    glMemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT);

    ensurePassTarget();
    m_PassTarget->bind();
    glViewport(0, 0, GLsizei(m_Res), GLsizei(m_Res));
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);

    auto &p = m_ResolveProgram;
    p.begin();
    p.param("u_Projection").set(quadProjection());
    p.param("u_View").set(t_Matrix::identity());
    p.param("u_Model").set(t_Matrix::identity());
    p.param("V").set(m_Res);
    // Depths are compared as fractions of the view's depth range: a filter of 0.1 over a range of
    // 200 becomes 0.0005.
    p.param("FilterSize").set(filterSize / depthRange);
    p.param("u_InputRecords").set(e_UnitInput);
    p.param("u_Records").set(e_UnitOutput);
    p.param("u_Interrupted").set(e_UnitOverflow);
    p.param("u_PrimIds2CSGIds").set(e_UnitCSGIds);
    // The shader takes a 32-bit limit, so a larger capacity is capped rather than wrapped.
    p.param("u_MaxFragments").set(unsigned(std::min<uint64_t>(capacity, 0xFFFFFFFFu)));
    glBindImageTexture(e_UnitInput, m_Records.texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32UI);
    glBindImageTexture(e_UnitOutput, out.texId(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
    glBindImageTexture(e_UnitOverflow, overflow.texId(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
    glBindImageTexture(e_UnitCSGIds, m_PrimIds2CSGIds.texId(), 0, GL_FALSE, 0, GL_READ_ONLY, GL_R32I);
    CADMO_GL_CHECK_ERROR;
    drawQuadPass();
    p.end();
    m_PassTarget->unbind();
    for (int unit = e_UnitInput; unit <= e_UnitCSGIds; ++unit) {
      glBindImageTexture(GLuint(unit), 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
    }
    if (depthTest) {
      glEnable(GL_DEPTH_TEST);
    }
    if (cullFace) {
      glEnable(GL_CULL_FACE);
    }
    // The shader's image writes must be finished and visible before the overflow word is read
    // back.
    syncMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);

    const bool overflowed = readWord(overflow) != 0;
    uint32_t required = 0;
    if (overflowed) {
      glMemoryBarrier(GL_ATOMIC_COUNTER_BARRIER_BIT);
      // The counter gives the number of records the pass asked for, which sizes the table of the
      // second attempt.
      required = readAtomicCounter(counter);
    }
    glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, 0);
    glDeleteBuffers(1, &counter);
    overflow.terminate();
    CADMO_GL_CHECK_ERROR;
    if (!overflowed) {
      break;
    }
    std::cerr << Console::yellow << "[resolve] reallocating " << required << " records." << Console::gray
              << std::endl;
    // The second table was sized from the first count, so another overflow is an error. By now the
    // GL state is restored and the temporary buffers are gone.
    if (attempt == 1) {
      throw Cadmo::Errors::Fatal("[resolve] reallocation failed!");
    }
    const uint64_t bytes = recordTableBytes(required);
    out.terminate();
    out.init(unsigned(bytes), GL_R32UI);
    // A new table has undefined contents, so the heads and records of the failed attempt's
    // replacement are cleared before use.
    zeroFill(out);
    capacity = required;
  }
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  CADMO_GL_CHECK_ERROR;
}

void DexelBuffer::resolveInto(float filterSize, GLTexBuffer &out)
{
  CADMO_GL_CHECK_ERROR;
  out.terminate();
  // The same size as the input leaves room for the heads and for as many records as the input can
  // hold. Whatever out held before is released.
  out.init(m_Records.size(), GL_R32UI);
  zeroFill(out);
  resolve(filterSize, out);
  CADMO_GL_CHECK_ERROR;
}

void DexelBuffer::resolveInPlace(float filterSize)
{
  // The resolved copy of the table, which then takes its place.
  const LuaMemoryBudget::Charge copy =
    LuaMemoryBudget::chargeCurrent(m_Records.size(), "resolving the fragment lists");
  GLTexBuffer resolved;
  resolveInto(filterSize, resolved);
  // Reached only when resolveInto() has succeeded; if it throws, the original lists are still in
  // place.
  m_Records.terminate();
  m_Records.copyHandles(resolved);
  // Both objects now name the same buffer and texture. Without this, the local one could release
  // them at the end of the function while m_Records still uses them.
  resolved.forgetHandles();
  CADMO_GL_CHECK_ERROR;
}
