// The X11 side of SimpleUI: a real window for the EGL context when a display
// exists. Kept apart so that the X11 headers stay out of the other files.
#pragma once

namespace SimpleUI {
namespace X11 {

// Opens the display and creates the window (not shown unless asked); false
// without a display or when the window cannot be created.
bool open(unsigned width, unsigned height, const char *title, bool frameless, const int rect[4],
          void **display, unsigned long *window);
void close();
// Turns the pending X events into SimpleUI messages.
void pump();
void showCursor(bool show);

} // namespace X11
} // namespace SimpleUI
