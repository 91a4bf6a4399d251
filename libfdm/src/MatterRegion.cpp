#include "MatterRegion.h"

#include <algorithm>
#include <cmath>
#include <limits>

MatterRegion::MatterRegion(ClipperLib::Paths region) : m_Region(std::move(region))
{
  m_Tree.insertContours(m_Region);
  m_Tree.buildCellIndex(); // the travels ask whether they cross the outline
  constexpr ClipperLib::cInt low = std::numeric_limits<ClipperLib::cInt>::lowest();
  constexpr ClipperLib::cInt high = std::numeric_limits<ClipperLib::cInt>::max();
  m_Box = {high, high, low, low};
  size_t points = 0;
  for (const ClipperLib::Path &contour : m_Region) {
    ClipperLib::IntRect box = {high, high, low, low};
    for (const ClipperLib::IntPoint &p : contour) {
      box.left = std::min(box.left, p.X);
      box.top = std::min(box.top, p.Y);
      box.right = std::max(box.right, p.X);
      box.bottom = std::max(box.bottom, p.Y);
    }
    m_Boxes.push_back(box);
    m_Positive.push_back(ClipperLib::Orientation(contour) ? 1 : 0);
    if (!contour.empty()) {
      m_Box = {std::min(m_Box.left, box.left), std::min(m_Box.top, box.top), std::max(m_Box.right, box.right),
               std::max(m_Box.bottom, box.bottom)};
    }
    points += contour.size();
  }
  if (points == 0) {
    return;
  }
  // About as many cells as contours, at most 128 a side.
  const double width = double(m_Box.right - m_Box.left) + 1.0, height = double(m_Box.bottom - m_Box.top) + 1.0;
  const double side = std::sqrt(width * height / double(m_Region.size()));
  m_Cell = std::max<int64_t>({1, int64_t(std::ceil(side)), int64_t(width / 128.0) + 1, int64_t(height / 128.0) + 1});
  m_Columns = (m_Box.right - m_Box.left) / m_Cell + 1;
  m_Rows = (m_Box.bottom - m_Box.top) / m_Cell + 1;
  m_First.assign(size_t(m_Columns * m_Rows + 1), 0);
  auto cells = [&](const ClipperLib::IntRect &box, auto &&each) {
    for (int64_t r = (box.top - m_Box.top) / m_Cell; r <= (box.bottom - m_Box.top) / m_Cell; ++r) {
      for (int64_t c = (box.left - m_Box.left) / m_Cell; c <= (box.right - m_Box.left) / m_Cell; ++c) {
        each(size_t(r * m_Columns + c));
      }
    }
  };
  for (size_t k = 0; k < m_Region.size(); ++k) {
    if (!m_Region[k].empty()) {
      cells(m_Boxes[k], [&](size_t cell) { ++m_First[cell + 1]; });
    }
  }
  for (size_t i = 1; i < m_First.size(); ++i) {
    m_First[i] += m_First[i - 1];
  }
  m_Members.resize(m_First.back());
  std::vector<uint32_t> fill(m_First.begin(), m_First.end() - 1);
  for (size_t k = 0; k < m_Region.size(); ++k) {
    if (!m_Region[k].empty()) {
      cells(m_Boxes[k], [&](size_t cell) { m_Members[fill[cell]++] = uint32_t(k); });
    }
  }
}

std::shared_ptr<const MatterRegion> MatterRegion::unite(ClipperLib::Paths contours, Kept &kept)
{
  if (kept.matter == nullptr || kept.contours != contours) {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(contours, ClipperLib::ptSubject, true);
    ClipperLib::Paths united;
    clipper.Execute(ClipperLib::ctUnion, united, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    kept.matter = std::make_shared<const MatterRegion>(std::move(united));
    kept.contours = std::move(contours);
  }
  return kept.matter;
}

bool MatterRegion::contains(const v2i &p) const
{
  // A contour whose box does not hold p does not hold it either.
  if (m_First.empty() || p[0] < m_Box.left || p[0] > m_Box.right || p[1] < m_Box.top || p[1] > m_Box.bottom) {
    return false;
  }
  const size_t cell = size_t(((p[1] - m_Box.top) / m_Cell) * m_Columns + (p[0] - m_Box.left) / m_Cell);
  const ClipperLib::IntPoint q(p[0], p[1]);
  int sum = 0;
  for (uint32_t k = m_First[cell]; k < m_First[cell + 1]; ++k) {
    const uint32_t contour = m_Members[k];
    const ClipperLib::IntRect &box = m_Boxes[contour];
    if (q.X < box.left || q.X > box.right || q.Y < box.top || q.Y > box.bottom ||
        ClipperLib::PointInPolygon(q, m_Region[contour]) == 0) {
      continue;
    }
    sum += m_Positive[contour] != 0 ? 1 : -1;
  }
  return sum > 0;
}

bool MatterRegion::meetsOutline(const v2i &a, const v2i &b) const
{
  v2d hit;
  return m_Tree.hasClosest(a, b, hit);
}
