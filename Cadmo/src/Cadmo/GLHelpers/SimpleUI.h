// SimpleUI: the process's window and OpenGL 4.3 core context, over EGL. Headless
// by default (a surfaceless context whose window is an offscreen framebuffer of
// the window's size); an X11 window when one is asked for and a display exists.
// Sizes and positions in pixels, times in milliseconds.
#pragma once

#include "Cadmo/GLHelpers/GLShader.h"

#include <string>
#include <vector>

namespace SimpleUI {

// ---- callbacks, replaced by the owner ----
extern void (*onRender)();
extern void (*onAnimate)(double time, float elapsed);
extern void (*onReshape)(unsigned width, unsigned height);
extern void (*onKeyPressed)(unsigned char character);
extern void (*onKeyUnpressed)(unsigned char character);
extern void (*onSpecialKeyPressed)(unsigned code);
extern void (*onSpecialKeyUnpressed)(unsigned code);
// button: 1 left, 2 middle, 4 right; state: 1 pressed, 2 released.
extern void (*onMouseButtonPressed)(unsigned x, unsigned y, unsigned button, unsigned state);
extern void (*onMouseMotion)(unsigned x, unsigned y);
extern void (*onMouseWheel)(int delta);
extern void (*onDragDrop)(int count, char **files);

// ---- messages of the window ----
enum MessageType
{
  MsgCreate,
  MsgDestroy,
  MsgEraseBackground,
  MsgSize,
  MsgPaint,
  MsgClose,
  MsgKeyDown,
  MsgKeyUp,
  MsgMouseMove,
  MsgLButtonDown,
  MsgLButtonUp,
  MsgMButtonDown,
  MsgMButtonUp,
  MsgRButtonDown,
  MsgRButtonUp,
  MsgMouseWheel,
  MsgDropFiles,
  MsgOther
};

struct Message
{
  MessageType type = MsgOther;
  unsigned width = 0, height = 0;   // MsgSize: the new client size
  int x = 0, y = 0;                 // mouse messages: the position
  unsigned virtualKey = 0;          // key messages: the key, in Win32 virtual-key numbering
  std::string text;                 // key messages: the characters the key yields
  int wheelDelta = 0;               // MsgMouseWheel
  std::vector<std::string> files;   // MsgDropFiles
  bool hasUpdateRegion = true;      // MsgPaint
};

// The hook that sees every message first; nonzero when it handled it.
extern int (*onMessage)(const Message &message);

// Turns one message into callback calls. 0 when handled, 1 when not.
long windowProc(const Message &message);
// The special-key code of a Win32 virtual key (0: none).
unsigned specialKeyCode(unsigned virtualKey);
// Delivers the messages a real window received; headless, does nothing.
void pumpMessages();
// Whether a close message asked the process to quit.
bool quitRequested();

// ---- monitors ----
struct MonitorInfo
{
  int monitor[4] = {0, 0, 0, 0}; // left, top, right, bottom
  int work[4] = {0, 0, 0, 0};
  unsigned flags = 0;            // 1: the primary monitor
  wchar_t deviceName[32] = {};
};
constexpr int MaxMonitors = 16;
extern MonitorInfo g_Monitors[MaxMonitors];
extern int g_NumMonitors;
// Records one monitor (at most 16).
void addMonitor(const MonitorInfo &info);
// The fullscreen rectangle: the first monitor that is not the primary one,
// printed as "[SimpleUI] ..." lines; 'rect' (left, top, right, bottom) stays
// when every monitor is primary.
void selectFullscreenRect(int rect[4]);

// ---- the window and its context ----
// Asks for a real window (X11 through EGL) at the next init; without a display
// the layer stays headless.
void requestWindow(bool window);
// Opens the window and the context, starts the extension loader and builds the
// basic program. The two integers and 'unused' are accepted and ignored.
void init(unsigned width, unsigned height, const char *title, int, int, bool frameless, bool unused,
          bool fullscreen);
void shutdown();
void showCursor(bool show);
// Shows the frame drawn into the window.
void swapBuffers();

bool isHeadless();
// The framebuffer that stands for the window: an offscreen one of the window's
// size when headless, 0 with a real window.
unsigned windowFramebuffer();
// While not 0, windowFramebuffer() returns 'framebuffer' instead (a rendering
// larger than the window draws into a target of its own size); 0 restores it.
void setWindowFramebufferOverride(unsigned framebuffer);
unsigned width();
unsigned height();
// The OpenGL version of the context, e.g. 43 or 45.
int contextVersion();
// The basic textured-or-coloured program; null before init and after shutdown.
Cadmo::GLHelpers::GLShader *basicShader();

} // namespace SimpleUI
