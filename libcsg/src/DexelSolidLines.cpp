// solidLinesAlongAxis: one orthographic view of the scene along an axis whose
// pixels are the grid's cells across it, resolved and read on the CPU.
#include "DexelSolidLines.h"

#include "CSGTreeDexelDistanceField.h"
#include "DexelBuffer.h"

#include "Cadmo/Errors/Fatal.h"

#include "glimt/glimt.h"

#include <algorithm>

namespace {

typedef Cadmo::Math::Matrix4x4<float> t_Matrix;

// The box (view coordinates) onto [-1, 1]^3, z0 on the near plane.
t_Matrix ortho(double x0, double x1, double y0, double y1, double z0, double z1)
{
  return t_Matrix(float(2 / (x1 - x0)), 0, 0, float(-(x1 + x0) / (x1 - x0)), 0, float(2 / (y1 - y0)), 0,
                  float(-(y1 + y0) / (y1 - y0)), 0, 0, float(2 / (z1 - z0)), float(-(z1 + z0) / (z1 - z0)), 0, 0, 0,
                  1);
}

// Depth words of the lists: 1 << 24 steps from the near plane (the largest)
// to the far plane (0).
constexpr double e_MaxDepth = double((1u << 24) - 1u);

} // namespace

SolidLines solidLinesAlongAxis(DexelBuffer &buffer, int axis, const Cadmo::Geometry::AAB<3, float> &grid,
                               const int cells[3])
{
  // The pass whose rays run along the axis, and the axes of its columns and
  // rows.
  const int pass = 2 - axis;
  static const int columnAxis[3] = {0, 2, 1}, rowAxis[3] = {1, 0, 2};
  SolidLines lines;
  lines.axis = axis;
  lines.across[0] = columnAxis[pass];
  lines.across[1] = rowAxis[pass];
  const int u = lines.across[0], v = lines.across[1];
  lines.count[0] = std::max(cells[u], 0);
  lines.count[1] = std::max(cells[v], 0);
  const size_t numLines = size_t(lines.count[0]) * size_t(lines.count[1]);
  lines.first.assign(numLines + 1, 0);
  if (numLines == 0 || cells[axis] <= 0) {
    return lines;
  }
  GLint viewport[2] = {0, 0};
  glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
  const int side = std::max(lines.count[0], lines.count[1]);
  if (side > std::min(viewport[0], viewport[1])) {
    throw Cadmo::Errors::Fatal("%d cells across a view are more than the GPU draws at once (%d)", side,
                               std::min(viewport[0], viewport[1]));
  }

  // Pixel (i, j) lies on the centre of cell (i, j) across; the square view
  // reaches past the grid on the shorter side. One cell of margin along the
  // rays.
  double lo[3], pitch[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = double(grid.mins[a]);
    pitch[a] = (double(grid.maxs[a]) - lo[a]) / double(std::max(cells[a], 1));
  }
  const double z0 = lo[axis] - pitch[axis];
  const double z1 = double(grid.maxs[axis]) + pitch[axis];
  buffer.setStaxelRes(unsigned(side));
  buffer.setProjectionMatrix(
    ortho(lo[u], lo[u] + side * pitch[u], lo[v], lo[v] + side * pitch[v], z0, z1));
  buffer.setViewMatrix(t_Matrix::identity());
  buffer.setModelMatrix(distanceFieldPasses::viewPermutation(pass));
  if (!buffer.staxelizeScene(false)) {
    throw Cadmo::Errors::Fatal(buffer.failureText("Out of GPU memory"));
  }
  buffer.resolveInPlace(0.001f);

  const double scale = (z1 - z0) / e_MaxDepth;
  const auto along = [&](uint32_t depth) { return float(z0 + (e_MaxDepth - double(depth)) * scale); };
  buffer.mapRecordsToCPU();
  try {
    for (int j = 0; j < lines.count[1]; ++j) {
      for (int i = 0; i < lines.count[0]; ++i) {
        // Nearest first: entries and exits alternate, from z0 on.
        bool inside = false;
        for (uint32_t r = buffer.cpuHead(unsigned(i), unsigned(j)); r != 0; r = buffer.cpuNext(r)) {
          const bool entry = buffer.cpuFacing(r) != 0;
          if (entry == inside) {
            continue;
          }
          lines.ends.push_back(along(buffer.cpuDepth(r)));
          inside = entry;
        }
        if (inside) {
          lines.ends.push_back(float(z1));
        }
        lines.first[size_t(i) + size_t(lines.count[0]) * size_t(j) + 1] = uint32_t(lines.ends.size() / 2);
      }
    }
  } catch (...) {
    buffer.unmapRecordsFromCPU();
    throw;
  }
  buffer.unmapRecordsFromCPU();
  return lines;
}
