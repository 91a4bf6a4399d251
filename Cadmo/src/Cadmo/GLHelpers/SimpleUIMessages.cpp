// SimpleUI's window procedure (messages to callbacks) and monitor table.
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "Cadmo/Errors/Assert.h"
#include "Cadmo/System/Time.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace SimpleUI {

namespace {

// Default callbacks that do nothing. The callbacks are called without a null test, so an owner
// that wants to drop one must put in an empty function, not null. onMessage is the exception: it
// starts as null and is tested.
void noRender() {}
void noAnimate(double, float) {}
void noReshape(unsigned, unsigned) {}
void noKey(unsigned char) {}
void noSpecialKey(unsigned) {}
void noMouseButton(unsigned, unsigned, unsigned, unsigned) {}
void noMouseMotion(unsigned, unsigned) {}
void noMouseWheel(int) {}
void noDragDrop(int, char **) {}

bool g_QuitRequested = false;
bool g_Painted = false;
Cadmo::System::t_time g_PreviousPaint = 0;

} // namespace

void (*onRender)() = noRender;
void (*onAnimate)(double, float) = noAnimate;
void (*onReshape)(unsigned, unsigned) = noReshape;
void (*onKeyPressed)(unsigned char) = noKey;
void (*onKeyUnpressed)(unsigned char) = noKey;
void (*onSpecialKeyPressed)(unsigned) = noSpecialKey;
void (*onSpecialKeyUnpressed)(unsigned) = noSpecialKey;
void (*onMouseButtonPressed)(unsigned, unsigned, unsigned, unsigned) = noMouseButton;
void (*onMouseMotion)(unsigned, unsigned) = noMouseMotion;
void (*onMouseWheel)(int) = noMouseWheel;
void (*onDragDrop)(int, char **) = noDragDrop;
int (*onMessage)(const Message &) = nullptr;

MonitorInfo g_Monitors[MaxMonitors];
int g_NumMonitors = 0;

// Resizes the framebuffer standing for the window (SimpleUI.cpp).
void resizeWindowFramebuffer(unsigned width, unsigned height);

unsigned specialKeyCode(unsigned vk)
{
  // F1 to F12 become 1 to 12: 0x74 (F5) gives 0x74 - 0x70 + 1 = 5.
  if (vk >= 0x70 && vk <= 0x7B)
    return vk - 0x70 + 1;
  switch (vk) {
  case 0x26: return 14;
  case 0x27: return 15;
  case 0x25: return 16;
  case 0x28: return 17;
  case 0x21: return 18;
  case 0x22: return 19;
  case 0x24: return 20;
  case 0x23: return 21;
  case 0x2D: return 22;
  case 0x11: return 23;
  case 0xA4:
  case 0xA5: return 24;
  case 0x10: return 25;
  case 0x09: return 26;
  case 0x1B: return 27;
  case 0x08: return 28;
  case 0x0D: return 13;
  case 0x2E: return 127;
  default: return 0;
  }
}

namespace {

// Reports a key either as a character or as a special key, not both. A text of one byte wins,
// apart from the cases below; an empty or longer text falls back to the special code, and a key
// that has neither is dropped. Pressing Tab therefore gives special code 26, while releasing it
// gives onKeyUnpressed(9).
void key(const Message &m, bool down)
{
  unsigned code = specialKeyCode(m.virtualKey);
  if (m.text.size() == 1) {
    unsigned char c = static_cast<unsigned char>(m.text[0]);
    // Backspace is always a special key; tab only when pressed.
    if (c != 8 && (!down || c != 9)) {
      (down ? onKeyPressed : onKeyUnpressed)(c);
      return;
    }
  }
  if (code != 0)
    (down ? onSpecialKeyPressed : onSpecialKeyUnpressed)(code);
}

void mouseButton(const Message &m, unsigned button, unsigned state)
{
  // The position is cut to 16 bits without sign, so a pointer one pixel left of the window, at -1,
  // is reported as 65535.
  onMouseButtonPressed(unsigned(uint16_t(m.x)), unsigned(uint16_t(m.y)), button, state);
}

// Lends the callback a null-terminated array of copies, which are freed as soon as it returns, so
// it must copy what it wants to keep. A name is cut to 259 bytes to fit its buffer.
void dropFiles(const Message &m)
{
  int count = int(m.files.size());
  char **files = new char *[size_t(count) + 1];
  for (int i = 0; i < count; ++i) {
    files[i] = new char[260];
    std::snprintf(files[i], 260, "%s", m.files[size_t(i)].c_str());
  }
  files[count] = nullptr;
  onDragDrop(count, files);
  for (int i = 0; i < count; ++i)
    delete[] files[i];
  delete[] files;
}

} // namespace

long windowProc(const Message &m)
{
  // A message the hook handles goes no further, so the resizing, painting and quit flag below are
  // skipped for it as well.
  if (onMessage && onMessage(m) != 0)
    return 0;
  switch (m.type) {
  case MsgCreate:
  case MsgDestroy:
  case MsgEraseBackground:
    return 0;
  case MsgSize:
    // The framebuffer gets its new size before the callback runs, so onReshape can already draw at
    // that size.
    resizeWindowFramebuffer(m.width, m.height);
    onReshape(m.width, m.height);
    return 0;
  case MsgPaint:
    if (m.hasUpdateRegion) {
      // The first paint starts the clock at the present, so the first elapsed time does not count
      // from zero.
      if (!g_Painted) {
        g_PreviousPaint = Cadmo::System::Time::milliseconds();
        g_Painted = true;
      }
      Cadmo::System::t_time now = Cadmo::System::Time::milliseconds();
      // With paints at 1000 and 1016 the second calls onAnimate(1016, 16). A paint within the same
      // millisecond skips the animation but still renders.
      if (now > g_PreviousPaint) {
        onAnimate(double(now), float(now - g_PreviousPaint));
        g_PreviousPaint = now;
      }
      onRender();
      swapBuffers();
    }
    return 0;
  case MsgClose:
    // Just sets a flag, which is not cleared again; the owner polls quitRequested and does the
    // closing.
    g_QuitRequested = true;
    return 0;
  case MsgKeyDown:
    key(m, true);
    return 0;
  case MsgKeyUp:
    key(m, false);
    return 0;
  case MsgMouseMove:
    onMouseMotion(unsigned(uint16_t(m.x)), unsigned(uint16_t(m.y)));
    return 0;
  case MsgLButtonDown: mouseButton(m, 1, 1); return 0;
  case MsgLButtonUp: mouseButton(m, 1, 2); return 0;
  case MsgMButtonDown: mouseButton(m, 2, 1); return 0;
  case MsgMButtonUp: mouseButton(m, 2, 2); return 0;
  case MsgRButtonDown: mouseButton(m, 4, 1); return 0;
  case MsgRButtonUp: mouseButton(m, 4, 2); return 0;
  case MsgMouseWheel:
    // Takes the low 16 bits as a signed number, so 65416 becomes -120.
    onMouseWheel(int(int16_t(m.wheelDelta)));
    return 0;
  case MsgDropFiles:
    dropFiles(m);
    return 0;
  default:
    return 1;
  }
}

bool quitRequested()
{
  return g_QuitRequested;
}

void addMonitor(const MonitorInfo &info)
{
  CADMO_ASSERT(g_NumMonitors < MaxMonitors);
  g_Monitors[g_NumMonitors++] = info;
}

void selectFullscreenRect(int rect[4])
{
  for (int i = 0; i < g_NumMonitors; ++i) {
    const MonitorInfo &m = g_Monitors[i];
    if (m.flags & 1)
      continue;
    std::memcpy(rect, m.monitor, sizeof(m.monitor));
    char line[1024];
    std::snprintf(line, sizeof(line), "[SimpleUI] selected monitor %ls\n", m.deviceName);
    std::cerr << line;
    // Printed as left, right, top, bottom, unlike the order in rect: {1920, 0, 3840, 1080} prints
    // "1920 3840 0 1080".
    std::snprintf(line, sizeof(line), "[SimpleUI] %d %d %d %d\n", rect[0], rect[2], rect[1], rect[3]);
    std::cerr << line << std::flush;
    return;
  }
}

} // namespace SimpleUI
