/*
 * Fixes a layer's heights at construction and edits its ordered list of paths. Plugin edits that
 * bring in a path go through copyPluginPath first, so a bad path throws before the list changes,
 * and the list then holds a new Path. insertPathAt and setPath store the given pointer itself, so
 * the caller and the layer share one path.
 */
#include "Layer.h"

#include <stdexcept>

#include "Cadmo/Errors/Assert.h"

#include "InterfaceChecks.h"

Layer::Layer(int32_t index, double top, double bottom, double firstSliceBottom, bool spiral)
  : m_Index(index), m_PrintHeight(top - firstSliceBottom), m_Thickness(top - bottom),
    m_MiddleZ((top + bottom) / 2.0 - firstSliceBottom), m_TopZ(top), m_IsSpiral(spiral)
{
}

KorvanInterface::IPath *Layer::path(int pidx)
{
  KORVAN_REQUIRE(pidx >= 0 && pidx < (int)m_Paths.size());
  KORVAN_REQUIRE(!m_Paths[pidx].isNull());
  return m_Paths[pidx].raw();
}

void Layer::attributeNames(std::vector<std::string> &names) const
{
  names.assign(1, "is_spiral");
}

int Layer::attributeIndex(const std::string &name) const
{
  return name == "is_spiral" ? 0 : -1;
}

void Layer::attributeValue(int index, double &value) const
{
  if (index == 0) {
    value = m_IsSpiral ? 1.0 : 0.0;
    return;
  }
  // The -1 that attributeIndex returns for an unknown name ends here, with value left unwritten.
  KORVAN_REQUIRE(false);
}

Path::Ptr Layer::copyPluginPath(const t_PathPtr &path, const char *operation)
{
  t_PathPtr::checkValid(path.raw());
  if (path->vertexCount() == 0) {
    throw std::invalid_argument(std::string("[") + operation + "] empty path ignored!");
  }
  return Path::Ptr(new Path(*path));
}

void Layer::addPath(t_PathPtr path)
{
  Path::Ptr copy = copyPluginPath(path, "addPath");
  m_Paths.push_back(copy);
}

void Layer::insertPath(int i, t_PathPtr path)
{
  Path::Ptr copy = copyPluginPath(path, "insertPath");
  // An index equal to the size is valid and appends.
  KORVAN_REQUIRE(i >= 0 && i <= (int)m_Paths.size());
  m_Paths.insert(m_Paths.begin() + i, copy);
}

void Layer::replacePath(int i, t_PathPtr path)
{
  Path::Ptr copy = copyPluginPath(path, "replacePath");
  KORVAN_REQUIRE(i >= 0 && i < (int)m_Paths.size());
  m_Paths[i] = copy;
}

void Layer::removePath(int i)
{
  KORVAN_REQUIRE(i >= 0 && i < (int)m_Paths.size());
  m_Paths.erase(m_Paths.begin() + i);
}

void Layer::insertPathAt(int i, const Path::Ptr &path)
{
  CADMO_ASSERT(i >= 0 && i <= (int)m_Paths.size());
  m_Paths.insert(m_Paths.begin() + i, path);
}

void Layer::setPath(int i, const Path::Ptr &path)
{
  CADMO_ASSERT(i >= 0 && i < (int)m_Paths.size());
  m_Paths[i] = path;
}
