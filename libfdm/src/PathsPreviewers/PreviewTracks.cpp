// The track builds of the deposition preview: every segment of every path
// becomes a bead of the path's width and thickness, coloured by its path type,
// tagged with its layer, extruder and type (lengths in mm).
#include "PathsPreviewers/DepositionTrackRendering.h"
#include "PathsPreviewers/FilamentSlicerPreviewer.h"

#include "Cadmo/Errors/Fatal.h"

#include "BridgeSupportsFDM.h"

#include "Layer.h"
#include "MetricsFDM.h"
#include "Path.h"
#include "PathType.h"
#include "PathTypePreviewColors.h"

#include <cmath>
#include <vector>

using Cadmo::Math::v2f;
using Cadmo::Math::v2i;
using Cadmo::Math::v3f;

namespace {

// One bead on its way to the store. Element 0 of thickness and width belongs to the start and
// element 1 to the end, so a bead can taper along its length.
struct Segment
{
  v3f start, end;
  v2f thickness, width;
};

} // namespace

v3f FilamentSlicerPreviewer::supportPointToWorld(const v3f &p) const
{
  // Support points count from the box's minimum corner in x and y, but their height is shifted by
  // m_ZOffset alone, not by the box's minimum z.
  return v3f(m_Box.mins[0] + p[0], m_Box.mins[1] + p[1], m_ZOffset + p[2]);
}

v3f FilamentSlicerPreviewer::vertexToWorld(const v2i &vertex, float z, float thickness) const
{
  // Without metrics one grid unit counts as 1 mm.
  const float mmPerInt = m_Metrics ? m_Metrics->xy_mm_per_int : 1.0f;
  // The z passed in is the top of the bead, and the result lies on its centre line: a top of 0.6
  // with a thickness of 0.2 gives 0.5.
  return v3f(float(vertex[0]) * mmPerInt + m_Box.mins[0], float(vertex[1]) * mmPerInt + m_Box.mins[1],
             z - thickness / 2.0f);
}

// Has to run before buildPathTracks. When there are bridge segments it opens layer 0 itself and
// leaves m_SupportLayerStarted set, so that the path build adds to that layer instead of starting
// it a second time.
void FilamentSlicerPreviewer::buildSupportTracks()
{
  DepositionTrackRendering &store = tracks();
  m_SupportLayerStarted = false;
  // The cast gives null for a support structure of another kind as well as for none at all. No
  // segment is added then, but the support mark at the end is still set.
  const BridgeSupportsFDM *bridges = dynamic_cast<const BridgeSupportsFDM *>(m_Supports.get());
  if (bridges != nullptr && bridges->hasDisplaySegments()) {
    const v3f &c = PathTypePreviewColors::instance().at("Support");
    store.setColor(c[0], c[1], c[2]);
    m_SupportLayerStarted = true;
    store.startLayer(0);
    if (m_SupportExtruder < 0) {
      throw Cadmo::Errors::Fatal("[FilamentSlicerPreviewer] the support extruder (%d) is negative", m_SupportExtruder);
    }
    store.setExtruder(unsigned(m_SupportExtruder));
    store.setType(unsigned(typeIndex("Support")));
    const v2f bead(0.25f, 0.25f);
    bridges->forEachDisplaySegment([&](const BridgeSupportsFDM::Segment &s) {
      v3f a = supportPointToWorld(s.a), b = supportPointToWorld(s.b);
      const v3f d = a - b;
      // This compares the squared length, so segments shorter than 0.001 mm are dropped.
      if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < 1e-6f) {
        return;
      }
      // Half of the 0.25 mm bead, so that its underside, not its centre line, lies at the
      // segment's height.
      a[2] += 0.125f;
      b[2] += 0.125f;
      store.addSegment(a, b, bead, bead);
    });
  }
  store.markSupportTracks();
}

// Goes through the layers in order. For each path it first sets extruder, type and colour in the
// store, then works out the beads and adds them, because the beads take no such values of their
// own. The seam ticks of a layer follow after all its paths.
void FilamentSlicerPreviewer::buildPathTracks()
{
  if (m_Metrics == nullptr) {
    throw Cadmo::Errors::Fatal("[FilamentSlicerPreviewer] no metrics to build the preview tracks");
  }
  DepositionTrackRendering &store = tracks();
  const MetricsFDM &metrics = *m_Metrics;
  PathTypePreviewColors &colors = PathTypePreviewColors::instance();
  const bool micro = metrics.usesMicroMixingField();

  auto setNamed = [&](const std::string &name, bool withColor) {
    // Without the colour, the one set last in the store stays; the micro mixing branch relies on
    // this to keep its mixed colour.
    store.setType(unsigned(typeIndex(name)));
    if (withColor) {
      const v3f &c = colors.at(name);
      store.setColor(c[0], c[1], c[2]);
    }
  };

  // Room for every segment the paths and seams may give: nothing is
  // allocated per segment.
  size_t bound = 0;
  for (const Layer::Ptr &layerPtr : *m_Layers) {
    for (const Path::Ptr &pathPtr : layerPtr->getPaths()) {
      // An outline of n vertices gives at most n - 1 beads, so its size is enough, and the extra
      // one covers a perimeter's seam tick.
      bound += pathPtr->m_Outline.size() + (pathPtr->isPerimeter() ? 1 : 0);
    }
  }
  store.reserve(bound);

  // The tool of the last tower path that got the inverted colour; kept for
  // this build only, so a print previews the same every time.
  int towerTool = 0;
  std::vector<Segment> segments;
  for (size_t k = 0; k < m_Layers->size(); ++k) {
    if (!(k == 0 && m_SupportLayerStarted)) {
      store.startLayer(int(k));
    }
    Layer &layer = *(*m_Layers)[k];
    // The skip comes after startLayer, so an empty layer is still started under its own index.
    if (layer.pathCount() == 0) {
      continue;
    }
    const float top = float(layer.height()) + m_ZOffset;
    const float t = float(layer.thickness());
    std::string name;
    for (const Path::Ptr &pathPtr : layer.getPaths()) {
      const Path &path = *pathPtr;
      const int tool = path.getTool();
      // The tool indexes nozzle_diameter_mm below and is cast to unsigned, so its range has to be
      // checked first.
      if (tool < 0 || tool >= MetricsFDM::e_NumExtruders) {
        throw Cadmo::Errors::Fatal("[FilamentSlicerPreviewer] path of layer %d has no valid extruder (%d)", int(k),
                                   tool);
      }
      store.setExtruder(unsigned(tool));
      const int32_t type = path.getType();
      bool travel = false, lift = false;
      // The type is a set of bits and the order of these tests is the precedence: a path with both
      // the tower and the perimeter bit shows as Tower. Moving a branch changes the name and
      // colour of paths that carry several bits.
      if (type & PathType::e_Travel) {
        travel = true;
        if (type & PathType::e_NoRetract) {
          name = "Travel";
        } else {
          name = "Retract";
          lift = true;
        }
        setNamed(name, true);
      } else if (type & PathType::e_Ironing) {
        name = "Ironing";
        setNamed(name, true);
      } else if (type & PathType::e_Brim) {
        name = "Brim";
        setNamed(name, true);
      } else if (type & PathType::e_Raft) {
        name = "Raft";
        setNamed(name, true);
      } else if (type & PathType::e_Tower) {
        name = "Tower";
        setNamed(name, true);
        // The colour is inverted only for the first tower path after a tool change. Tower paths
        // with tools 0, 1, 1, 0 come out normal, inverted, normal, inverted, as setNamed restores
        // the normal colour each time.
        if (tool != towerTool) {
          const v3f &c = colors.at(name);
          store.setColor(1.0f - c[0], 1.0f - c[1], 1.0f - c[2]);
          towerTool = tool;
        }
      } else if (micro) {
        // The ratios weigh the display colours and are not normalised here. With the default
        // colours, ratios of 0.5 for each of the first two give (0.465, 0.34, 0.745).
        v3f mix(0.0f);
        for (int i = 0; i < e_NumDisplayColors; ++i) {
          mix = mix + m_DisplayColors[i] * path.m_Ratios[i];
        }
        store.setColor(mix[0], mix[1], mix[2]);
        const std::pair<int32_t, const char *> order[] = {
          {PathType::e_Perimeter, "Perimeter"}, {PathType::e_Cover, "Cover"},   {PathType::e_Shell, "Shell"},
          {PathType::e_Support, "Support"},     {PathType::e_Bridge, "Bridge"}, {PathType::e_Shield, "Shield"},
          {PathType::e_Infill, "Infill"}};
        // A path of none of the kinds shows as infill, as without micro mixing
        // (never the kind of the path before it).
        name = "Infill";
        // The first matching bit wins, so a perimeter that also has the shell bit is named
        // Perimeter.
        for (const auto &o : order) {
          if (type & o.first) {
            name = o.second;
            break;
          }
        }
        setNamed(name, false);
      } else if (type & (PathType::e_Perimeter | PathType::e_Cover)) {
        // A visible cover is named Perimeter too. Only a cover without the visible and perimeter
        // bits can become Shell or Cover.
        if (type & (PathType::e_Visible | PathType::e_Perimeter)) {
          name = "Perimeter";
        } else if (type & PathType::e_Shell) {
          name = "Shell";
        } else {
          name = "Cover";
        }
        // On a spiral layer this replaces whichever of the three names was chosen above.
        if (layer.isSpiral()) {
          name = "Spiral";
        }
        setNamed(name, true);
      } else {
        if (type & PathType::e_Shell) {
          name = "Shell";
        } else if (type & PathType::e_Support) {
          name = "Support";
        } else if (type & PathType::e_Bridge) {
          name = "Bridge";
          lift = true;
        } else if (type & PathType::e_Shield) {
          name = "Shield";
        } else if (type & PathType::e_GapFill) {
          name = "Gapfill";
        } else {
          // Also the fallback for a type with none of the bits tested above.
          name = "Infill";
          lift = true;
        }
        setNamed(name, true);
      }

      // Segments of the path.
      segments.clear();
      const std::vector<v2i> &v = path.m_Outline;
      const int n = int(v.size());
      const float w = metrics.nozzle_diameter_mm[tool];
      const float pf = path.m_FlowMultiplier;
      const bool hasZ = !path.m_ZOffset.empty();
      // An empty flow list means a flow of 1 everywhere. A list that is not empty needs an entry
      // for every vertex of the outline, since the index is not checked; the same holds for the z
      // offsets below.
      auto flow = [&](int i) { return path.m_Flow.empty() ? 1.0f : path.m_Flow[size_t(i)]; };
      auto zoff = [&](int i) { return hasZ ? float(path.m_ZOffset[size_t(i)]) : 0.0f; };
      const bool ironing = !travel && (type & PathType::e_Ironing) != 0;
      // Any path of four vertices or more but a travel is smooth, ironing too.
      if (n >= 4 && !travel) {
        for (int i = 1; i < n; ++i) {
          // On a cyclic path the last bead ends at vertex 0 and takes its flow and z offset: with
          // 5 vertices, e runs 1, 2, 3, 0.
          const int e = path.isCyclic() ? i % (n - 1) : i;
          Segment s;
          // Here the flow changes the bead's thickness, otherwise its width. With flow 1.2, nozzle
          // 0.4, layer 0.2 and a multiplier of 1, this branch gives 0.4 wide and 0.24 thick, the
          // other 0.48 wide and 0.2 thick.
          if (hasZ && (micro || metrics.curved_slicing)) {
            s.width = v2f(pf * w, pf * w);
            s.thickness = v2f(flow(i - 1) * t, flow(e) * t);
          } else {
            s.width = v2f(flow(i - 1) * pf * w, flow(e) * pf * w);
            s.thickness = v2f(t, t);
          }
          // Each end is lowered by half of its own thickness, so the upper side of the bead stays
          // at the layer's top plus the z offset even where the thickness varies.
          s.start = vertexToWorld(v[size_t(i - 1)], top + zoff(i - 1), s.thickness[0]);
          s.end = vertexToWorld(v[size_t(e)], top + zoff(e), s.thickness[1]);
          if (lift) {
            s.start[2] += 0.001f;
            s.end[2] += 0.001f;
          }
          segments.push_back(s);
        }
      } else if (!ironing) {
        // Travels of any length come here, and other paths of fewer than four vertices except
        // ironing. A travel is drawn as a 0.1 mm thread, whatever the nozzle and layer thickness.
        const float base = travel ? 0.1f : t;
        const float width = travel ? 0.1f : w;
        for (int j = 0; j + 1 < n; ++j) {
          Segment s;
          s.thickness = v2f(flow(j) * base, flow(j + 1) * base);
          s.width = v2f(pf * width, pf * width);
          s.start = vertexToWorld(v[size_t(j)], top + zoff(j), s.thickness[0]);
          s.end = vertexToWorld(v[size_t(j + 1)], top + zoff(j + 1), s.thickness[1]);
          const v3f d = s.end - s.start;
          // Pieces shorter than 0.01 mm are left out, the height difference included in the
          // length.
          if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < 1e-4f) {
            continue;
          }
          if (lift) {
            s.start[2] += 0.001f;
            s.end[2] += 0.001f;
          }
          if (travel) {
            // Takes back the half thickness that vertexToWorld subtracted, so a travel's centre
            // line runs at the layer's top.
            s.start[2] += s.thickness[0] / 2.0f;
            s.end[2] += s.thickness[1] / 2.0f;
          }
          segments.push_back(s);
        }
      } else {
        // Only ironing paths of fewer than four vertices get here. Those with z offsets are raised
        // by a tenth of the layer height, 0.02 mm for a height of 0.2.
        const float lift10 = hasZ ? metrics.z_layer_height_mm / 10.0f : 0.0f;
        // A flow multiplier of zero would give a bead without width, so it counts as 0.1: a 0.4
        // nozzle then draws 0.04 mm.
        const float width = (pf == 0.0f ? 0.1f : pf) * w;
        for (int j = 0; j + 1 < n; ++j) {
          Segment s;
          s.thickness = v2f(flow(j) * t, flow(j + 1) * t);
          s.width = v2f(width, width);
          s.start = vertexToWorld(v[size_t(j)], top + zoff(j) + lift10, s.thickness[0]);
          s.end = vertexToWorld(v[size_t(j + 1)], top + zoff(j + 1) + lift10, s.thickness[1]);
          const v3f d = s.end - s.start;
          if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] < 1e-4f) {
            continue;
          }
          segments.push_back(s);
        }
      }
      for (const Segment &s : segments) {
        // Thickness goes before width. Both are v2f, so swapping them would still compile.
        store.addSegment(s.start, s.end, s.thickness, s.width);
      }
    }

    // Seams: a 1 mm tick square to the first edge at the start of every perimeter.
    setNamed("Seam", true);
    for (const Path::Ptr &pathPtr : layer.getPaths()) {
      const Path &path = *pathPtr;
      if (!path.isPerimeter() || path.m_Outline.size() < 2) {
        continue;
      }
      const v3f p0 = vertexToWorld(path.m_Outline[0], top, t);
      const v3f p1 = vertexToWorld(path.m_Outline[1], top, t);
      const float dx = p1[0] - p0[0], dy = p1[1] - p0[1];
      const float len = std::sqrt(dx * dx + dy * dy);
      v2f tick(0.0f, 0.0f);
      if (len > 1e-9f) {
        // The edge direction turned left by 90 degrees and scaled to length 1: an edge of (3, 4)
        // gives (-0.8, 0.6). Two equal vertices leave the tick at zero, and the test below then
        // adds nothing.
        tick = v2f(-dy / len, dx / len);
      }
      if (tick[0] * tick[0] + tick[1] * tick[1] >= 1e-5f) {
        store.addSegment(p0, p0 + v3f(tick[0], tick[1], 0.0f), v2f(0.15f, 0.15f), v2f(0.15f, 0.15f));
      }
    }
  }
}
