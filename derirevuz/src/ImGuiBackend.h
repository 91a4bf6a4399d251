// ImGuiBackend: connects Dear ImGui to the application's view. Creates the
// ImGui context (the application's key codes, clipboard hooks), the GL objects
// that draw ImGui's output (program, buffers, vertex array, font texture),
// takes the view's keyboard and mouse events and answers whether ImGui wants
// each one. Process-wide: one context and one set of GL objects, used on the
// thread whose GL context is current. Positions and sizes in pixels.
#pragma once

#include <string>

namespace ImGuiBackend {

// The process-wide state (GL object names are 0 when absent).
struct State
{
  unsigned program = 0;
  unsigned vertexShader = 0;
  unsigned fragmentShader = 0;
  int textureUniform = -1;    // "Texture"
  int projectionUniform = -1; // "ProjMtx"
  int positionAttribute = -1; // "Position"
  int uvAttribute = -1;       // "UV"
  int colorAttribute = -1;    // "Color"
  unsigned vertexBuffer = 0;
  unsigned elementBuffer = 0;
  unsigned vertexArray = 0;
  unsigned fontTexture = 0;
  int mouseX = 0, mouseY = 0;
  bool mousePressed[3] = {false, false, false}; // left, right, middle
  float wheel = 0.0f;
  int displayWidth = 0, displayHeight = 0;
};
const State &state();

// The font folder by default: the package's "assets/" folder.
std::string defaultFontFolder();

// Creates the ImGui context and the GL objects; the fonts of the interface
// font list are taken from 'fontFolder' (ending with "/") at 'fontSize'
// pixels, ImGui's own font when none is there. False when the drawing program
// does not build (the driver's log is printed and no program is kept).
bool init(float fontSize, const std::string &fontFolder = defaultFontFolder());
// Deletes the GL objects and the ImGui context.
void shutdown();
// The first part of shutdown: deletes the GL objects, zeroes their names and
// the font atlas's texture identifier; the context stays.
void releaseDeviceObjects();

// Each answers whether ImGui wants the keyboard (or the mouse) this frame; the
// view handles an event itself only when the answer is false. Key codes are
// the window layer's; codes of 512 and more mark no key.
bool onChar(unsigned character);
bool onKeyPressed(unsigned key);
bool onKeyReleased(unsigned key);
// button: 1 left, 4 right, 2 middle, 8 and 16 the extra buttons; state: 1
// pressed, 2 released. False for any other button code.
bool onMouseButton(int x, int y, int button, int state);
bool onMouseMotion(int x, int y);
// Adds delta / 100 to the wheel.
bool onMouseWheel(int delta);
void onReshape(int width, int height);

// Builds a program of the two sources with the attribute and uniform
// look-ups left to the caller. On a compile or link error prints the
// driver's log, deletes what it made and returns 0 (both shaders 0 too).
unsigned buildProgram(const char *vertexSource, const char *fragmentSource, unsigned &vertexShader,
                      unsigned &fragmentShader);

} // namespace ImGuiBackend
