// Layer: the toolpaths of one printed layer (or raft layer), in printing order
// once ordered, with its heights in mm and its spiral flag. Plugins see it as
// KorvanInterface::ILayer: paths they add are copied into new Path objects and
// their own objects released. Layers are shared through counted pointers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ILayer.h"

#include "Path.h"

class Layer : public KorvanInterface::ILayer
{
public:
  using Ptr = Cadmo::Memory::Pointer::AutoPtr<Layer>;

  // index: from 0 up for the print, negative for raft layers below it. top and
  // bottom: the layer's slice (mm); firstSliceBottom: the bottom of the print's
  // first slice (mm).
  Layer(int32_t index, double top, double bottom, double firstSliceBottom, bool spiral);
  ~Layer() override = default;

  // ---- KorvanInterface::ILayer ----
  double height() const override { return m_PrintHeight; }
  double topZ() const override { return m_TopZ; }
  double thickness() const override { return m_Thickness; }
  int pathCount() const override { return static_cast<int>(m_Paths.size()); }
  // Throws Cadmo::Errors::Fatal outside the list or at an empty entry.
  KorvanInterface::IPath *path(int pidx) override;
  bool &spiralFlag() override { return m_IsSpiral; }
  bool isSpiral() const override { return m_IsSpiral; }
  void attributeNames(std::vector<std::string> &names) const override;
  int attributeIndex(const std::string &name) const override;
  // Index 0 ("is_spiral") only: 1.0 or 0.0; another index throws Fatal.
  void attributeValue(int index, double &value) const override;
  // A null path throws Fatal "Invalid pointer !"; a path without vertices
  // std::invalid_argument ("[addPath] empty path ignored!" and the like); an
  // index outside the list (0 ... count for insertPath) Fatal. The layer is
  // unchanged on every error.
  void addPath(t_PathPtr path) override;
  void insertPath(int i, t_PathPtr path) override;
  void replacePath(int i, t_PathPtr path) override;
  void removePath(int i) override;

  // ---- the system's own access; indices are the caller's to keep in range ----
  std::vector<Path::Ptr> &getPaths() { return m_Paths; }
  const std::vector<Path::Ptr> &getPaths() const { return m_Paths; }
  void pushPath(const Path::Ptr &path) { m_Paths.push_back(path); }
  void insertPathAt(int i, const Path::Ptr &path);
  void setPath(int i, const Path::Ptr &path);
  void setPaths(const std::vector<Path::Ptr> &paths) { m_Paths = paths; }
  double middleZ() const { return m_MiddleZ; }
  int32_t index() const { return m_Index; }

  std::vector<Path::Ptr> m_Paths;
  int32_t m_Index;
  double m_PrintHeight; // top minus the bottom of the print's first slice (mm)
  double m_Thickness;   // top minus bottom (mm)
  double m_MiddleZ;     // (top + bottom) / 2 above the first slice's bottom (mm)
  double m_TopZ;        // top (mm)
  bool m_IsSpiral;
  // Under "alternate_brushes": a group of brushes was left out of this layer,
  // so the groups printed on it fill two layers (the writer doubles their
  // flow). False when the ordering printed every group of the layer; layers
  // made elsewhere keep true.
  bool m_BrushesAlternate = true;

private:
  // The checked copy of a plugin's path ('operation' names the caller in the
  // message of an empty path).
  static Path::Ptr copyPluginPath(const t_PathPtr &path, const char *operation);
};
