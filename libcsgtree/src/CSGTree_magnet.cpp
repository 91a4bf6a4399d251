/*
 * Implements a childless marker node whose whole geometry is the place where its transform puts
 * the origin.
 */
#include "CSGTree_magnet.h"

CSGTree_magnet::CSGTree_magnet(const std::string &name) : m_Name(name) {}

CSGTree_magnet::~CSGTree_magnet() = default;

CSGTree *CSGTree_magnet::clone() const
{
  CSGTree_magnet *copy = new CSGTree_magnet(m_Name);
  // The constructor takes only the name, so without this the copy would lose its place.
  copy->setTransform(m_Transform);
  return copy;
}

std::string CSGTree_magnet::typeTag() const
{
  return "<magnet>";
}

std::string CSGTree_magnet::toString() const
{
  return "<magnet:" + m_Name + ">";
}

CSGTree::Box CSGTree_magnet::bbox() const
{
  Box box;
  box.addPoint(m_Transform.mulPoint(Cadmo::Math::v3f(0.0f, 0.0f, 0.0f)));
  return box;
}

bool CSGTree_magnet::isPrimitive() const
{
  return false;
}
