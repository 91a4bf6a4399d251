// SupportPointsEditingContext: shows the detected overhang points of the
// setting "overhang_points" as small boxes in the 3D view (green: the point
// gets a support, red: it does not) and switches single points by clicking
// them, marking the list as edited. Positions in scene units (mm).
#pragma once

#include <memory>

#include "Cadmo/Math/Tuple.h"
#include "EditingContext.h"

class SimpleMesh;

class SupportPointsEditingContext : public EditingContext
{
public:
  SupportPointsEditingContext(SceneRenderer *renderer, ViewUI *view, const SettingPtr &setting);
  ~SupportPointsEditingContext() override;

  void bindParameters() override {}
  bool drawInterface() override;
  void drawHoverInfo() override {}
  bool usesPicking() override { return true; }
  bool onMouseButton(int x, int y, int button, int flags) override;
  bool update() override;

  // The index of the point nearest to p (the first of equals), -1 when none.
  // Points whose slice index lies outside the slice list are skipped.
  int nearestPoint(const Cadmo::Math::v3f &p) const;
  // The position of point i; false when its slice index is outside the slice list.
  bool position(int i, Cadmo::Math::v3f &p) const;
  bool selected(int i) const;
  // The point the highlight box stands on, -1 before any.
  int highlighted() const { return m_Highlighted; }
  SimpleMesh *pointsMesh() const { return m_PointsMesh.get(); }

private:
  void rebuildPointsMesh(bool force);
  void rebuildHighlight(int point);

  std::unique_ptr<SimpleMesh> m_PointsMesh;
  std::unique_ptr<SimpleMesh> m_HighlightMesh;
  int m_Highlighted = -1;
};
