/*
 * Creates the shared registry on demand and appends style colours to its groups, keeping
 * duplicates.
 */
#include "Cadmo/GLHelpers/UIPanelRegistry.h"

UIPanelRegistry &UIPanelRegistry::instance()
{
  // Never deleted, so it stays usable during static destruction.
  static UIPanelRegistry *registry = new UIPanelRegistry();
  return *registry;
}

void UIPanelRegistry::addStyleColor(const std::string &group, const std::string &name,
                                    const Cadmo::Math::v4f &color)
{
  m_StyleGroups[group].push_back(StyleColor{name, color});
}
