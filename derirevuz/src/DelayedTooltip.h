// DelayedTooltip: the tooltip of an interface item that appears only after the
// mouse has rested on the item for a while. One instance serves the items of a
// window; times in milliseconds.
#pragma once

#include <string>

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/System/Time.h"

class Localization;

class DelayedTooltip
{
public:
  // Texts are translated through 'localization' (none: kept in English).
  explicit DelayedTooltip(const Localization *localization = nullptr);

  // A button; pressed forgets the remembered item and answers true, otherwise
  // the item's delayed tooltip is handled and the answer is false.
  bool button(const char *label, const std::string &id, const std::string &tooltip,
              const Cadmo::Math::v2f &size = Cadmo::Math::v2f(0.0f, 0.0f));
  // The delayed tooltip of the last drawn item.
  void show(const std::string &id, const std::string &tooltip, bool scriptSet);

  // The tooltip's text: the tooltip, the script mark when 'scriptSet', and the
  // internal-name line unless 'id' holds "##".
  static std::string text(const std::string &id, const std::string &tooltip, bool scriptSet,
                          const Localization *localization);

  const std::string &rememberedId() const { return m_Id; }
  bool shown() const { return m_Shown; }

private:
  const Localization *m_Localization;
  Cadmo::System::Timeout m_Hover;   // from the first hover to the start of the wait
  std::string m_Id;
  bool m_Shown = false;
  Cadmo::System::Timeout m_Wait;    // from the start of the wait to the tooltip
};
