/*
 * Holds one X connection with one window and translates its events for windowProc. open stores the
 * connection, and the other calls do nothing while there is none. pump empties the event queue in
 * order, giving keys the virtual-key numbers that specialKeyCode takes, and passes the resulting
 * messages on one at a time. The display and window handed out by open still belong here, so EGL
 * has to be done with them before close.
 */
#include "Cadmo/GLHelpers/SimpleUIX11.h"
#include "Cadmo/GLHelpers/SimpleUI.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace SimpleUI {
namespace X11 {

namespace {

Display *g_Display = nullptr;
Window g_Window = 0;
Atom g_DeleteWindow = 0;

// The Win32 virtual key standing for an X key symbol (0: none).
unsigned virtualKey(KeySym sym)
{
  // The function key symbols are consecutive, so XK_F5 gives 0x70 + 4 = 0x74.
  if (sym >= XK_F1 && sym <= XK_F12)
    return 0x70 + unsigned(sym - XK_F1);
  switch (sym) {
  case XK_Up: return 0x26;
  case XK_Right: return 0x27;
  case XK_Left: return 0x25;
  case XK_Down: return 0x28;
  case XK_Page_Up: return 0x21;
  case XK_Page_Down: return 0x22;
  case XK_Home: return 0x24;
  case XK_End: return 0x23;
  case XK_Insert: return 0x2D;
  case XK_Control_L:
  case XK_Control_R: return 0x11;
  case XK_Alt_L: return 0xA4;
  case XK_Alt_R: return 0xA5;
  case XK_Shift_L:
  case XK_Shift_R: return 0x10;
  case XK_Tab: return 0x09;
  case XK_Escape: return 0x1B;
  case XK_BackSpace: return 0x08;
  case XK_Return: return 0x0D;
  case XK_Delete: return 0x2E;
  default: return 0;
  }
}

} // namespace

bool open(unsigned width, unsigned height, const char *title, bool frameless, const int rect[4], void **display,
          unsigned long *window)
{
  g_Display = XOpenDisplay(nullptr);
  if (!g_Display)
    return false;
  int screen = DefaultScreen(g_Display);
  XSetWindowAttributes attributes = {};
  attributes.background_pixel = BlackPixel(g_Display, screen);
  // With override_redirect set, the window manager leaves the window alone: no frame is added and
  // it is not moved or resized.
  attributes.override_redirect = frameless ? True : False;
  attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask | PointerMotionMask |
                          ButtonPressMask | ButtonReleaseMask;
  // Only the left and top of rect are used; the size comes from width and height.
  g_Window = XCreateWindow(g_Display, RootWindow(g_Display, screen), rect[0], rect[1], width, height, 0,
                           CopyFromParent, InputOutput, CopyFromParent,
                           CWBackPixel | CWEventMask | CWOverrideRedirect, &attributes);
  if (!g_Window) {
    XCloseDisplay(g_Display);
    g_Display = nullptr;
    return false;
  }
  XStoreName(g_Display, g_Window, title ? title : "");
  g_DeleteWindow = XInternAtom(g_Display, "WM_DELETE_WINDOW", False);
  // Asks the window manager to send a message when the user closes the window. Without it the
  // manager would cut the connection instead, and pump would have no MsgClose to deliver.
  XSetWMProtocols(g_Display, g_Window, &g_DeleteWindow, 1);
  XFlush(g_Display);
  *display = g_Display;
  *window = g_Window;
  return true;
}

void close()
{
  if (!g_Display)
    return;
  XDestroyWindow(g_Display, g_Window);
  XCloseDisplay(g_Display);
  g_Display = nullptr;
  g_Window = 0;
}

void pump()
{
  if (!g_Display)
    return;
  // XNextEvent blocks on an empty queue, so XPending is asked before it. A "continue" inside the
  // switch drops the event and goes on to the next.
  while (XPending(g_Display)) {
    XEvent event;
    XNextEvent(g_Display, &event);
    Message m;
    switch (event.type) {
    case ConfigureNotify:
      m.type = MsgSize;
      m.width = unsigned(event.xconfigure.width);
      m.height = unsigned(event.xconfigure.height);
      // ConfigureNotify also comes when the window merely moves, so an unchanged size is dropped.
      // The comparison works because windowProc records the new size through
      // resizeWindowFramebuffer.
      if (m.width == SimpleUI::width() && m.height == SimpleUI::height())
        continue;
      break;
    case Expose:
      m.type = MsgPaint;
      break;
    case KeyPress:
    case KeyRelease: {
      char text[8] = {};
      KeySym sym = 0;
      // n is the number of bytes the key yields. A key such as Shift yields none, so its text is
      // empty and key() uses the virtual key.
      int n = XLookupString(&event.xkey, text, sizeof(text) - 1, &sym, nullptr);
      m.type = event.type == KeyPress ? MsgKeyDown : MsgKeyUp;
      m.text.assign(text, size_t(n > 0 ? n : 0));
      m.virtualKey = virtualKey(sym);
      break;
    }
    case MotionNotify:
      m.type = MsgMouseMove;
      m.x = event.xmotion.x;
      m.y = event.xmotion.y;
      break;
    case ButtonPress:
    case ButtonRelease: {
      bool down = event.type == ButtonPress;
      m.x = event.xbutton.x;
      m.y = event.xbutton.y;
      switch (event.xbutton.button) {
      case Button1: m.type = down ? MsgLButtonDown : MsgLButtonUp; break;
      case Button2: m.type = down ? MsgMButtonDown : MsgMButtonUp; break;
      case Button3: m.type = down ? MsgRButtonDown : MsgRButtonUp; break;
      case Button4:
      // X reports a wheel step as a press and a release of button 4 or 5. Counting the press alone
      // keeps one step from being delivered twice.
      case Button5:
        if (!down)
          continue;
        m.type = MsgMouseWheel;
        m.wheelDelta = event.xbutton.button == Button4 ? 120 : -120;
        break;
      default: continue;
      }
      break;
    }
    case ClientMessage:
      // Other client messages can arrive too; only the one carrying the registered atom is a
      // request to close.
      if (Atom(event.xclient.data.l[0]) != g_DeleteWindow)
        continue;
      m.type = MsgClose;
      break;
    default:
      continue;
    }
    windowProc(m);
  }
}

void showCursor(bool show)
{
  if (!g_Display)
    return;
  if (show) {
    XUndefineCursor(g_Display, g_Window);
  } else {
    // X has no call that simply hides the cursor, so a one-pixel cursor is made whose mask bit is
    // 0 and which therefore draws nothing. It can be freed straight after XDefineCursor, because
    // the server keeps it while the window uses it.
    static const char empty[1] = {0};
    Pixmap pixmap = XCreateBitmapFromData(g_Display, g_Window, empty, 1, 1);
    XColor black = {};
    Cursor cursor = XCreatePixmapCursor(g_Display, pixmap, pixmap, &black, &black, 0, 0);
    XDefineCursor(g_Display, g_Window, cursor);
    XFreeCursor(g_Display, cursor);
    XFreePixmap(g_Display, pixmap);
  }
  XFlush(g_Display);
}

} // namespace X11
} // namespace SimpleUI
