/*
 * Classifies a shape on a cubic grid and records where its surface crosses the grid's edges. setUp
 * fits a cube of m_Res voxels a side round the shape and prepares the dexel buffer; scan draws
 * along each axis, filling one solid grid per pass and the shared m_Crossings; collectActiveCells
 * turns the crossings into the cells worth meshing. Subclasses then read the tables through
 * cornerValues, a vote of the three grids, and findCrossing. Each step relies on the one before it
 * and sets m_Step for the next.
 */
#include "CSGTreeDexelMesher.h"

#include "CSGTreeDexelDistanceField.h"

#include "CSGTree_brush.h"
#include "CSGTree_mesh.h"
#include "CSGTreeVisitor.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/Console.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

using Cadmo::Math::v3d;
using Cadmo::Math::v3f;
using Cadmo::Math::v3i;
using namespace distanceFieldPasses;

// The order fixes the bits of the case that cornerValues returns, so it has to match the triangle
// table and isNonManifoldCase.
const int e_CellCorners[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                 {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
// Edges 2, 3, 6 and 7 run from the higher corner to the lower. The winding in dual contouring
// depends on edge 3 doing so.
const int e_CellEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

namespace {

const uint32_t e_DepthRange = 1u << 24;

// Crossings and active cells charged at a time, before they are added.
const uint64_t e_EntryBatch = 16384;

// The records of a pass stay mapped while its crossings are read, also when
// a charge is refused.
struct MappedRecords
{
  explicit MappedRecords(DexelBuffer &buffer) : buffer(buffer) { buffer.mapRecordsToCPU(); }
  ~MappedRecords() { buffer.unmapRecordsFromCPU(); }
  MappedRecords(const MappedRecords &) = delete;
  MappedRecords &operator=(const MappedRecords &) = delete;
  DexelBuffer &buffer;
};

bool isEmptyBox(const CSGTree::Box &b)
{
  // Negated comparisons make a NaN bound count as empty, as does a flat box.
  return !(b.mins[0] < b.maxs[0]) || !(b.mins[1] < b.maxs[1]) || !(b.mins[2] < b.maxs[2]);
}

} // namespace

CSGTreeDexelMesher::CSGTreeDexelMesher(const std::string &name, const std::string &title,
                                       const std::string &description, int numSteps)
    : m_Name(name), m_Title(title), m_Description(description), m_NumSteps(numSteps)
{
}

CSGTreeDexelMesher::~CSGTreeDexelMesher() = default;

float CSGTreeDexelMesher::progress()
{
  if (m_Step >= 1 && m_Step <= m_NumSteps) {
    return float(m_Step - 1) / float(m_Step);
  }
  return 0.0f;
}

t_MeshPtr CSGTreeDexelMesher::checkResult(CSGTree::Holder result)
{
  const CSGTree_mesh *mesh = result.isNull() ? nullptr : dynamic_cast<const CSGTree_mesh *>(result.raw());
  if (mesh == nullptr) {
    throw Cadmo::Errors::Fatal("[CSGTreeDexelMesher] result is not a mesh");
  }
  return mesh->mesh();
}

CSGTreeDexelMesher::t_EdgeKey CSGTreeDexelMesher::orderedEdge(const v3i &A, const v3i &B)
{
  const int delta[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
  int axis = 2;
  if (delta[0] != 0) {
    axis = 0;
  } else if (delta[1] != 0) {
    axis = 1;
  } else {
    CADMO_ASSERT(delta[2] != 0);
  }
  // The lower voxel goes first so that an edge has one key: (4, 2, 7) and (3, 2, 7) give {3, 2, 7,
  // 4, 2, 7} either way round.
  if (delta[axis] < 0) {
    return t_EdgeKey{B[0], B[1], B[2], A[0], A[1], A[2]};
  }
  return t_EdgeKey{A[0], A[1], A[2], B[0], B[1], B[2]};
}

void CSGTreeDexelMesher::setBrushIndex(CSGTree::Holder tree, int index)
{
  if (tree.isNull()) {
    return;
  }
  std::vector<CSGTree::Holder> stack{tree};
  while (!stack.empty()) {
    CSGTree::Holder node = stack.back();
    stack.pop_back();
    if (CSGTree_brush *brush = dynamic_cast<CSGTree_brush *>(node.raw())) {
      brush->setBrushNumber(index);
    }
    for (int i = node->getNumChildren() - 1; i >= 0; --i) {
      CSGTree::Holder &child = node->getChild(i);
      if (!child.isNull()) {
        stack.push_back(child);
      }
    }
  }
}

// ---- steps 1 to 3 -------------------------------------------------------------

void CSGTreeDexelGridMesher::clear()
{
  m_Crossings.clear();
  m_ActiveCells.clear();
}

// Sets the total, not an increment: a caller passes all that is held plus what it is about to add.
void CSGTreeDexelGridMesher::chargeWork(uint64_t bytes)
{
  char what[96];
  std::snprintf(what, sizeof(what), "meshing at a resolution of %d", m_Res);
  m_Work.resize(size_t(bytes), what);
}

uint64_t CSGTreeDexelGridMesher::gridBytes() const
{
  uint64_t bytes = 0;
  for (const SolidGrid &g : m_SolidGrids) {
    bytes += g.memoryBytes();
  }
  return bytes;
}

uint64_t CSGTreeDexelGridMesher::tableBytes() const
{
  return gridBytes() + m_Crossings.size() * treeNodeBytes(sizeof(std::pair<const t_EdgeKey, Crossing>)) +
         m_ActiveCells.size() * treeNodeBytes(sizeof(t_Cell));
}

bool CSGTreeDexelGridMesher::setUp(CSGTree::Holder scene, float vs, CSGTree::Holder &result)
{
  if (!(vs > 0.0f) || !std::isfinite(vs)) {
    throw Cadmo::Errors::Fatal("[to_mesh] voxel size must be positive");
  }
  const CSGTree::Box box = scene.isNull() ? CSGTree::Box() : scene->bbox();
  if (isEmptyBox(box)) {
    result = CSGTree::Holder(new CSGTree());
    m_Step = 0;
    return true;
  }
  // One solid of brush 0 over a copy: the caller's brushes keep their numbers.
  CSGTree::Holder copy(cloneTree(scene));
  setBrushIndex(copy, 0);
  CSGTree::Holder brush(new CSGTree_brush(copy, 0));
  Cadmo::Geometry::AAB<3, float> tight;
  m_DexelBuffer = createForScene(brush, tight);
  if (m_DexelBuffer.isNull()) {
    // A box but no solid (a shape minus itself).
    result = CSGTree::Holder(new CSGTree());
    m_Step = 0;
    return true;
  }
  float E = 0.0f;
  for (int a = 0; a < 3; ++a) {
    E = std::max(E, box.maxs[a] - box.mins[a]);
    m_Center[a] = (box.mins[a] + box.maxs[a]) * 0.5f;
  }
  // Two spare voxels leave at least one free on each side. A longest side of 10 with voxels of 0.3
  // gives (34 + 2) * 0.3 = 10.8, so 36 voxels.
  m_BoxSize = (std::ceil(E / vs) + 2.0f) * vs;
  const float s = 2.0f / m_BoxSize;
  // Maps 0 to m_BoxSize onto -1 to 1; scan moves the shape into that range.
  m_DexelBuffer->setProjectionMatrix(Cadmo::Math::m4x4f(s, 0, 0, -1, 0, s, 0, -1, 0, 0, s, -1, 0, 0, 0, 1));
  const double side = std::round(double(m_BoxSize) / double(vs));
  // No table holds lists of 8192^2 pixels (the dexel buffer refuses them):
  // refused here before the grids are sized.
  if (side >= 8192.0) {
    throw Cadmo::Errors::Fatal("Out of GPU memory");
  }
  m_Res = int(side);
  std::cerr << "using resolution " << m_Res << std::endl;
  m_DexelBuffer->setStaxelRes(unsigned(m_Res));
  // Depth units per voxel, rounded down: 466033 for 36 voxels. The limit above keeps it at 2048 or
  // more.
  m_CubeSize = e_DepthRange / unsigned(m_Res);
  m_HalfCubeSize = m_CubeSize >> 1;
  std::cerr << "res = " << m_Res << " cube_size = " << m_CubeSize << " half_cube_size = " << m_HalfCubeSize
            << std::endl;
  m_Step = 2;
  return false;
}

void CSGTreeDexelGridMesher::scan(bool withNormals)
{
  const int res = m_Res;
  // Each grid's tables of bricks, then, before each row of a pass, a plane of
  // bricks with bit arrays in every grid (their arrays may move whole as
  // they grow) and a batch of crossings.
  const uint64_t side = (uint64_t(res) + SolidGrid::BrickSize - 1) / SolidGrid::BrickSize;
  const uint64_t plane = side * side * (sizeof(SolidGrid::BitArray) + sizeof(v3i));
  const uint64_t crossingBytes = treeNodeBytes(sizeof(std::pair<const t_EdgeKey, Crossing>));
  chargeWork(3 * side * side * side * (2 * sizeof(uint8_t) + sizeof(int32_t)));
  for (SolidGrid &g : m_SolidGrids) {
    g.allocate(res, res, res);
  }
  uint64_t crossingRoom = 0;
  const auto chargeRow = [&] {
    // The grids come in twice, through tableBytes and on their own, since a growing array can hold
    // its old and new block at once.
    crossingRoom = m_Crossings.size() + e_EntryBatch;
    chargeWork(tableBytes() + gridBytes() + 6 * plane + e_EntryBatch * crossingBytes);
  };
  const float h = m_BoxSize / 2;
  // Moves the box's low corner to the origin, so that pixels and depths count from voxel 0.
  const Cadmo::Math::m4x4f T = Cadmo::Math::translationMatrix(v3f(h - m_Center[0], h - m_Center[1], h - m_Center[2]));
  DexelBuffer &buffer = *m_DexelBuffer;
  for (int p = 0; p < 3; ++p) {
    buffer.setModelMatrix(viewPermutation(p) * T);
    if (!buffer.staxelizeScene(false)) {
      throw Cadmo::Errors::Fatal(buffer.failureText("Out of GPU memory"));
    }
    buffer.resolveInPlace(0.001f);
    const MappedRecords mapped(buffer);
    const int *q = pixelToVoxelAxes(p);
    v3i step(0, 0, 0);
    step[rayAxis(p)] = 1;
    for (int k = 0; k < res; ++k) {
      chargeRow();
      for (int i = 0; i < res; ++i) {
        v3i pos = pixelToVoxel<int>(p, i, k, 0);
        // A ray starts outside, and each odd group of surfaces flips the value.
        uint8_t value = 0;
        unsigned prev = 0;
        uint32_t r = buffer.cpuHead(unsigned(i), unsigned(k));
        while (r != 0) {
          uint32_t a = e_DepthRange - buffer.cpuDepth(r);
          // The number of voxel centres in front of the surface. With 64 voxels a cube is 262144
          // units, so a = 1000000 gives (1000000 + 131072) / 262144 = 4: voxels 0 to 3 lie before
          // it and the crossing is between 3 and 4.
          const unsigned D = (a + m_HalfCubeSize) / m_CubeSize;
          int count = 1;
          // Surfaces that fall between the same two voxel centres are taken together, which needs
          // the list to be in order of depth.
          while (buffer.cpuNext(r) != 0 &&
                 (e_DepthRange - buffer.cpuDepth(buffer.cpuNext(r)) + m_HalfCubeSize) / m_CubeSize == D) {
            r = buffer.cpuNext(r);
            ++count;
          }
          a = e_DepthRange - buffer.cpuDepth(r);
          const uint32_t word = buffer.cpuData(r);
          r = buffer.cpuNext(r);
          // An even number leaves both centres on the same side, as with a thin wall between them.
          // An odd number counts as one crossing, at the last surface of the group.
          if (count % 2 == 0) {
            continue;
          }
          // D can pass the grid's end because m_CubeSize is rounded down: with 8191 voxels a cube
          // is 2048 units and D can reach 8192.
          const unsigned end = std::min<unsigned>(D, unsigned(res));
          if (end > prev) {
            pos = m_SolidGrids[p].fillRun(pos, step, int(end - prev), value);
            prev = end;
          }
          value = uint8_t(1 - value);
          const v3i A = pixelToVoxel<int>(p, i, k, int(D) - 1);
          const v3i B = pixelToVoxel<int>(p, i, k, int(D));
          const t_EdgeKey key = orderedEdge(A, B);
          if (m_Crossings.count(key) != 0) {
            continue;
          }
          if (m_Crossings.size() >= crossingRoom) {
            chargeRow();
          }
          Crossing c;
          c.normal = v3d(0, 0, 0);
          if (!withNormals) {
            const float t = float(res) * float(a) / float(e_DepthRange);
            const v3f pt = pixelToVoxel<float>(p, float(i) + 0.5f, float(k) + 0.5f, t);
            c.point = v3d(pt[0], pt[1], pt[2]);
          } else {
            const double t = double(res) * double(a) / double(e_DepthRange);
            c.point = pixelToVoxel<double>(p, double(i) + 0.5, double(k) + 0.5, t);
            // The word packs x in bits 24 to 30, y in bits 16 to 23 and the sign of z in bit 31;
            // the size of z follows from unit length. Rounded x and y can have squares that sum to
            // more than 1, hence the clamp at 0.
            const double nx = double((word >> 24) & 127u) / 127.0 * 2.0 - 1.0;
            const double ny = double((word >> 16) & 255u) / 255.0 * 2.0 - 1.0;
            double nz = std::sqrt(std::max(0.0, 1.0 - nx * nx - ny * ny));
            if ((word & 0x80000000u) == 0) {
              nz = -nz;
            }
            const double view[3] = {nx, ny, nz};
            v3d n(view[q[0]], view[q[1]], view[q[2]]);
            const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            c.normal = len > 1e-9 ? v3d(n[0] / len, n[1] / len, n[2] / len) : v3d(0, 0, 0);
          }
          m_Crossings.emplace(key, c);
        }
        // The rest of the ray keeps the last value; a ray that meets nothing is filled whole with
        // 0.
        if (unsigned(res) > prev) {
          m_SolidGrids[p].fillRun(pos, step, int(unsigned(res) - prev), value);
        }
      }
    }
  }
  const uint64_t bytes = gridBytes();
  std::cerr << "grid memory : ";
  Cadmo::System::printMemorySize(std::cerr, uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFu)));
  std::cerr << std::endl;
  m_Step = 3;
}

void CSGTreeDexelGridMesher::collectActiveCells()
{
  // What scan kept, then a batch of cells at a time.
  const uint64_t cellBytes = treeNodeBytes(sizeof(t_Cell));
  uint64_t cellRoom = 0;
  for (const auto &entry : m_Crossings) {
    if (m_ActiveCells.size() + 12 > cellRoom) {
      cellRoom = m_ActiveCells.size() + e_EntryBatch;
      chargeWork(tableBytes() + e_EntryBatch * cellBytes);
    }
    const t_EdgeKey &key = entry.first;
    const v3i A(key[0], key[1], key[2]);
    const t_EdgeKey check = orderedEdge(A, v3i(key[3], key[4], key[5]));
    const int axis = check[0] != check[3] ? 0 : (check[1] != check[4] ? 1 : 2);
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    // Takes the four cells round the edge and their neighbours one step either way along it, so
    // that votes changing one voxel off are covered too. For A = (5, 5, 5) along x that is x from
    // 4 to 6, y and z from 4 to 5: the 12 cells allowed for above.
    for (int oa = -1; oa <= 1; ++oa) {
      for (int ou = -1; ou <= 0; ++ou) {
        for (int ov = -1; ov <= 0; ++ov) {
          t_Cell c{A[0], A[1], A[2]};
          c[axis] += oa;
          c[u] += ou;
          c[v] += ov;
          // A cell reads voxels c and c + 1, so m_Res - 2 is the last that stays in the grid.
          if (c[0] >= 0 && c[1] >= 0 && c[2] >= 0 && c[0] <= m_Res - 2 && c[1] <= m_Res - 2 && c[2] <= m_Res - 2) {
            m_ActiveCells.insert(c);
          }
        }
      }
    }
  }
  std::cerr << "num active :" << m_ActiveCells.size() << std::endl;
  m_Step = 4;
}

int CSGTreeDexelGridMesher::cornerValues(const t_Cell &c, int value[8], bool ambiguous[8]) const
{
  int index = 0;
  for (int n = 0; n < 8; ++n) {
    const int x = c[0] + e_CellCorners[n][0], y = c[1] + e_CellCorners[n][1], z = c[2] + e_CellCorners[n][2];
    // Two votes of three make a corner inside but ambiguous; a single vote makes it outside and
    // ambiguous.
    const int votes = m_SolidGrids[0].get(x, y, z) + m_SolidGrids[1].get(x, y, z) + m_SolidGrids[2].get(x, y, z);
    ambiguous[n] = votes != 0 && votes != 3;
    value[n] = votes >= 2 ? 1 : -1;
    if (value[n] > 0) {
      index |= 1 << n;
    }
  }
  return index;
}

const CSGTreeDexelGridMesher::Crossing *CSGTreeDexelGridMesher::findCrossing(const v3i &a, const v3i &b) const
{
  // Keys hold the lower voxel first, while some cell edges run the other way, hence the second
  // lookup. The pointer returned refers into m_Crossings and lasts until its entry is erased.
  auto it = m_Crossings.find(t_EdgeKey{a[0], a[1], a[2], b[0], b[1], b[2]});
  if (it == m_Crossings.end()) {
    it = m_Crossings.find(t_EdgeKey{b[0], b[1], b[2], a[0], a[1], a[2]});
  }
  return it == m_Crossings.end() ? nullptr : &it->second;
}
