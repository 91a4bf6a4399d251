// The wing descent: the wings of one slice continued into the slice below,
// away from the model and towards the shield's edge, narrowing at the wing
// angle, until they land on the model or reach the bed.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>

#include "EnumerableSettings.h"
#include "MetricsFDM.h"
#include "PathTools.h"
#include "SlicingPlan.h"
#include "WingsSupportsFDM.h"

namespace {

constexpr float e_Pi = 3.1415927f;

v2d toDouble(const ClipperLib::IntPoint &p) { return v2d(double(p.X), double(p.Y)); }
v2i toInt(const ClipperLib::IntPoint &p) { return v2i(int(p.X), int(p.Y)); }
v2i truncated(const v2d &p) { return v2i(int(std::trunc(p.x())), int(std::trunc(p.y()))); }
ClipperLib::IntPoint point(const v2i &p) { return ClipperLib::IntPoint(p.x(), p.y(), 0); }

double dot(const v2d &a, const v2d &b) { return a.x() * b.x() + a.y() * b.y(); }
double norm(const v2d &a) { return std::sqrt(dot(a, a)); }

v2d normalized(const v2d &a)
{
  const double l = norm(a);
  return l <= 1e-9 ? v2d(0.0, 0.0) : v2d(a.x() / l, a.y() / l);
}

// The nearest point of the tree to p; false when the tree holds nothing.
bool nearest(const SegmentTree &tree, const v2i &p, v2d &q, double &d, void **data = nullptr)
{
  d = DBL_MAX;
  tree.findClosest(p, q, d, data);
  return d != DBL_MAX;
}

} // namespace

// Each wing of slice s + 1 is sampled against this slice's model, then either ended or given a
// child whose ends move towards a target by a bounded step. Calls must run from the top slice
// down, because each reads the wings, attachments and depths the one before it wrote.
void WingsSupportsFDM::descendSlice(int s)
{
  const int n = m_NumSlices;
  if (s < 0 || s >= n - 1 || m_Wings.size() != size_t(n)) {
    return;
  }
  const ClipperLib::Paths &S = m_Surfaces[size_t(s)];
  const ClipperLib::Paths &H = m_Shield[size_t(s)];
  const SegmentTree &T = m_SurfaceTrees[size_t(s)];
  const PathTools::AreaIndex inS(S);
  const PathTools::AreaIndex inH(H);
  const float r = nozzleUnits();
  const float mpu = m_Metrics->xy_mm_per_int;
  const float angle = setting("support_wing_angle", 45.0f);
  // U bounds the step an unattached end takes towards its goal, by the same formula as the
  // shield's shrinking. A 0.2 mm slice in units of 0.01 mm at 30 degrees gives 20 / tan 60 = 11.5
  // units, unless half a nozzle width is less.
  float U = std::min(float(thickness(s)) / mpu / std::tan((90.0f - angle) * e_Pi / 180.0f), r * 0.5f);
  if (!(U >= 0.0f)) {
    U = 0.0f;
  }
  const float minWidthMm = setting("support_wing_min_width", 5.0f);

  // G holds the shield's outline and the wings the descent has placed in this slice, W those wings
  // alone. A wing is stored with its address as data, and null data stands for the shield's edge;
  // wings handled earlier thus steer the later ones.
  SegmentTree G;
  G.insertContours(H);
  SegmentTree W;

  // The seeds of this slice, farthest from the shield's edge first; a seed
  // crossing the model here is dropped with its pillars.
  std::list<Wing> &here = m_Wings[size_t(s)];
  // Keying by address works because list nodes stay put, also while sort() relinks them.
  std::unordered_map<const Wing *, double> edgeDistance;
  for (auto it = here.begin(); it != here.end();) {
    v2d hit;
    if (T.hasClosest(toInt(it->outline[0]), toInt(it->outline[1]), hit)) {
      // The pillars are listed as skipped rather than erased, since wings refer to m_Pillars by
      // index.
      m_SkippedPillars.insert(it->pillars.begin(), it->pillars.end());
      it = here.erase(it);
      continue;
    }
    const v2i mid(int((it->outline[0].X + it->outline[1].X) / 2), int((it->outline[0].Y + it->outline[1].Y) / 2));
    v2d q;
    double d = DBL_MAX;
    G.findClosest(mid, q, d);
    edgeDistance[&*it] = d;
    ++it;
  }
  here.sort([&edgeDistance](const Wing &a, const Wing &b) { return edgeDistance[&a] > edgeDistance[&b]; });

  for (Wing &w : m_Wings[size_t(s) + 1]) {
    const v2i E[2] = {toInt(w.outline[0]), toInt(w.outline[1])};
    const v2d P[2] = {toDouble(w.outline[0]), toDouble(w.outline[1])};
    bool inSurface[2], inShield[2];
    // The model's nearest point to each end (none on a slice without model).
    v2d c[2];
    bool hasC[2];
    for (int e = 0; e < 2; ++e) {
      inSurface[e] = inS.contains(w.outline[e]);
      inShield[e] = inH.contains(w.outline[e]);
      double d;
      hasC[e] = nearest(T, E[e], c[e], d);
    }

    // Samples, one per millimetre.
    const double L = norm(P[1] - P[0]);
    // A 5 mm wing gets 5 samples and so 4 intervals; the minimum of 2 keeps N - 1 from being zero
    // in the division below.
    int N = int(std::ceil(float(L) * mpu));
    if (N <= 2) {
      N = 2;
    }
    std::vector<ClipperLib::IntPoint> Q(static_cast<size_t>(N));
    std::vector<char> qInS(static_cast<size_t>(N)), qInH(static_cast<size_t>(N));
    for (int j = 0; j < N; ++j) {
      const double f = double(j) / double(N - 1);
      Q[size_t(j)] = ClipperLib::IntPoint(ClipperLib::cInt(std::round(P[0].x() + (P[1].x() - P[0].x()) * f)),
                                          ClipperLib::cInt(std::round(P[0].y() + (P[1].y() - P[0].y()) * f)), 0);
      qInS[size_t(j)] = inS.contains(Q[size_t(j)]);
      qInH[size_t(j)] = inH.contains(Q[size_t(j)]);
    }

    // What lies nearest to each end in the guide tree: the shield's edge, or
    // a wing at least as deep as this one, pushes the end.
    bool shieldPush[2];
    for (int e = 0; e < 2; ++e) {
      v2d q;
      double d;
      void *data = nullptr;
      shieldPush[e] = nearest(G, E[e], q, d, &data) &&
                      (data == nullptr || static_cast<const Wing *>(data)->depth >= w.depth) && hasC[e];
    }
    v2d accCross[2] = {v2d(0.0, 0.0), v2d(0.0, 0.0)};
    v2d accShield[2] = {v2d(0.0, 0.0), v2d(0.0, 0.0)};
    int crossings = 0;
    int insideCount = 0;
    for (int j = 0; j + 1 < N; ++j) {
      if (!(qInH[size_t(j)] || qInH[size_t(j) + 1])) {
        continue;
      }
      for (int e = 0; e < 2; ++e) {
        if (shieldPush[e]) {
          accShield[e] = accShield[e] + (P[e] - c[e]) * (inShield[e] ? 1.0 : -1.0);
        }
      }
      v2d hit;
      const ClipperLib::IntPoint &a = Q[size_t(j)], &b = Q[size_t(j) + 1];
      if (T.hasClosest(v2i(int(a.X), int(a.Y)), v2i(int(b.X), int(b.Y)), hit)) {
        ++crossings;
        for (int e = 0; e < 2; ++e) {
          if (hasC[e]) {
            // P - c points away from the model for an end outside it but deeper in for an end
            // inside it; the sign makes both lead out.
            accCross[e] = accCross[e] + (P[e] - c[e]) * (inSurface[e] ? -1.0 : 1.0);
          }
        }
      }
      if (qInS[size_t(j)] || qInS[size_t(j) + 1]) {
        ++insideCount;
      }
    }
    // Getting clear of the model goes first: a shield push that points against it is dropped.
    if (crossings > 0) {
      for (int e = 0; e < 2; ++e) {
        if (dot(accShield[e], accCross[e]) < 0.0) {
          accShield[e] = v2d(0.0, 0.0);
        }
      }
    }
    v2d dir[2];
    for (int e = 0; e < 2; ++e) {
      // A chain already marked inside is driven further into the model instead of out of it.
      dir[e] = w.inside ? normalized(accCross[e]) * -1.0 : normalized(accCross[e] + accShield[e]);
    }

    // The chain ends on the model, or when too narrow.
    bool ends = false;
    // With N = 9 there are 8 intervals: 3 of them within the model mark the chain as inside, and 7
    // end it. dir was set above from the old value, so a newly marked wing does not turn inwards
    // yet.
    if (insideCount >= 3) {
      w.inside = true;
      ends = insideCount > (2 * N) / 3;
    }
    if (L * double(mpu) < double(nozzleMm())) {
      ends = true;
    }
    if (ends) {
      // The host was handled earlier in this loop, so its child, or the lack of one, is settled;
      // sharing it lets the chain be followed down past the merge.
      if (w.attachedEnd != -1) {
        w.child = w.attachedTo != nullptr ? w.attachedTo->child : nullptr;
        w.merged = true;
      }
      float h = 0.0f;
      int i = 0;
      // Heights are known only once the chain ends, so they are filled in by walking up the
      // parents: with 0.2 mm slices w gets 0, its parent 0.2 and the next 0.4.
      for (Wing *m = &w; m != nullptr; m = m->parent, ++i) {
        if (w.inside) {
          m->chainEnd = &w;
        }
        m->heightAboveEnd = h;
        if (s + i < n) {
          h += float(thickness(s + i));
        }
      }
      computeRibs(s, &w);
      continue;
    }

    Wing &c0 = m_Wings[size_t(s)].emplace_back();
    Wing &cw = c0;
    w.child = &cw;
    cw.parent = &w;
    cw.inside = w.inside;
    cw.depth = w.depth + float(thickness(s));

    // Targets.
    v2d target[2] = {P[0], P[1]};
    for (int e = 0; e < 2; ++e) {
      if (w.attachedEnd == e && w.attachedTo != nullptr && w.attachedTo->child != nullptr) {
        const Wing *a = w.attachedTo;
        if (a->merged) {
          // A merged host has no child of its own but shares that of the wing it joined, so its
          // place on that wing replaces this one's.
          w.attachParam = a->attachParam;
          w.inside = a->inside;
        }
        const double t = double(w.attachParam);
        const Wing *a1 = a->child;
        target[e] = toDouble(a1->outline[0]) * (1.0 - t) + toDouble(a1->outline[1]) * t;
        cw.attachedEnd = e;
        cw.attachedTo = const_cast<Wing *>(a1);
        cw.attachParam = float(t);
      } else if (w.inside) {
        if (hasC[e]) {
          target[e] = c[e];
        }
      } else if (w.attachedEnd == -1) {
        v2d q;
        double d;
        if (nearest(G, E[e], q, d)) {
          target[e] = q;
          const v2d off = q - P[e];
          // Only one end may attach: an end within a nozzle width of its target binds to a placed
          // wing that near, unless the other end already did.
          if (dot(off, off) < double(r) * double(r) && cw.attachedEnd == -1) {
            v2d qw;
            double dw;
            void *data = nullptr;
            if (nearest(W, E[e], qw, dw, &data) && dw < double(r) && data != nullptr) {
              Wing *other = static_cast<Wing *>(data);
              target[e] = qw;
              cw.attachedEnd = e;
              cw.attachedTo = other;
              const double ol = norm(toDouble(other->outline[1]) - toDouble(other->outline[0]));
              cw.attachParam = ol < 1e-6 ? 0.0f : float(norm(qw - toDouble(other->outline[0])) / ol);
            }
          }
        }
      }
      // Otherwise no rule gives a target: the end keeps its place.
    }

    // Displacements.
    v2d disp[2];
    double len[2];
    for (int e = 0; e < 2; ++e) {
      const v2d d = target[e] - P[e];
      if (dir[e].x() != 0.0 || dir[e].y() != 0.0) {
        // The length is at least U here, so the capped step below is a full U along dir; without a
        // direction the end heads for its target and stops there if it is nearer.
        disp[e] = dir[e] * (std::max(dot(dir[e], d), 0.0) + double(U));
      } else {
        disp[e] = d;
      }
      len[e] = norm(disp[e]);
    }
    const int att = cw.attachedEnd;
    if (att != -1) {
      // The free end heads for the attachment point too, so the wing draws in towards its host
      // slice by slice.
      target[1 - att] = target[att];
      disp[1 - att] = target[att] - P[1 - att];
      len[1 - att] = norm(disp[1 - att]);
    }
    v2i Pn[2];
    for (int e = 0; e < 2; ++e) {
      if (e == att) {
        Pn[e] = truncated(target[e]);
      } else {
        Pn[e] = truncated(P[e] + normalized(disp[e]) * std::min(len[e], double(U)));
      }
    }

    // Width: a free wing loses at least U at each end, down to its minimum.
    float wmin = minWidthMm / mpu * (1.0f + 2.0f * std::clamp(w.depth * 0.01f, 0.0f, 1.0f));
    cw.minWidth = wmin;
    if (att != -1 || w.inside) {
      wmin = 0.0f;
    }
    const v2d N0(double(Pn[0].x()), double(Pn[0].y()));
    const v2d N1(double(Pn[1].x()), double(Pn[1].y()));
    const double ell = norm(N1 - N0);
    // With L = 1000 and U = 20 the cap is 960: a free wing of 980 is cut to that, while one of 300
    // under a minimum of 500 is stretched to 500.
    const double cap = L - 2.0 * double(U);
    if (ell > cap || double(wmin) > ell) {
      const double lambda = std::max(double(wmin), std::min(ell, cap));
      const v2d mid = (N0 + N1) * 0.5;
      const v2d dirn = normalized(N1 - N0);
      if (att != 0) {
        Pn[0] = truncated(mid - dirn * (lambda / 2.0));
      }
      if (att != 1) {
        Pn[1] = truncated(mid + dirn * (lambda / 2.0));
      }
    }
    cw.outline[0] = point(Pn[0]);
    cw.outline[1] = point(Pn[1]);
    cw.ribLength = FLT_MAX;
    // A chain that reaches the bed keeps heightAboveEnd at FLT_MAX, which computeRibs reads as far
    // above any end.
    if (s == 0) {
      computeRibs(0, &cw);
    }
    G.insert(Pn[0], Pn[1], &cw);
    W.insert(Pn[0], Pn[1], &cw);
  }
}

// Works upwards from the chain's last wing, carrying one rib length along: a cut made low down
// still shortens the ribs above, and the length recovers by half a nozzle width a slice, so 100
// units with a 40 unit nozzle become 120, then 140, up to the maximum.
void WingsSupportsFDM::computeRibs(int k, Wing *b)
{
  const float mpu = m_Metrics->xy_mm_per_int;
  const float ribMax = setting("support_wing_rib_width", 5.0f) / mpu;
  const float minWidthMm = setting("support_wing_min_width", 5.0f);
  const float r = nozzleUnits();
  float ell = ribMax;
  int i = k;
  for (Wing *m = b; m != nullptr && i < m_NumSlices; m = m->parent, ++i) {
    const float dx = float(m->outline[1].X - m->outline[0].X);
    const float dy = float(m->outline[1].Y - m->outline[0].Y);
    const float l = std::sqrt(dx * dx + dy * dy);
    const float dirX = l <= 1e-9f ? 0.0f : dx / l;
    const float dirY = l <= 1e-9f ? 0.0f : dy / l;
    const float perpX = -dirY, perpY = dirX;
    const double midX = double(m->outline[0].X + m->outline[1].X) / 2.0;
    const double midY = double(m->outline[0].Y + m->outline[1].Y) / 2.0;
    if (m == b && k > 0) {
      const PathTools::AreaIndex model(m_Surfaces[size_t(i)]);
      // The lowest rib of a chain that ended above the bed shrinks by a fifth at a time, 500, 400,
      // 320 units, until a tip two nozzle widths beyond it falls on the model. If none does, it
      // starts from almost nothing.
      while (ell > 0.001f) {
        const float reach = 2.0f * r + ell;
        const ClipperLib::IntPoint tip(ClipperLib::cInt(std::trunc(midX + double(perpX * reach))),
                                       ClipperLib::cInt(std::trunc(midY + double(perpY * reach))), 0);
        if (model.contains(tip)) {
          break;
        }
        ell *= 0.8f;
      }
    } else if (m->heightAboveEnd > minWidthMm) {
      const v2i mid(int(std::trunc(midX)), int(std::trunc(midY)));
      const v2i tip(int(std::trunc(midX + double(perpX * ell))), int(std::trunc(midY + double(perpY * ell))));
      v2d X;
      if (m_SurfaceTrees[size_t(i)].hasClosest(mid, tip, X)) {
        ell = std::min(ell, float(std::hypot(X.x() - midX, X.y() - midY)));
      }
    }
    m->ribLength = ell;
    ell = std::min(ell + r * 0.5f, ribMax);
  }
}
