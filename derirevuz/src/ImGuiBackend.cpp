/*
 * Keeps one process-wide state that links the window's events and a set of GL objects to ImGui.
 * init has to run first, with a GL context current, since the key and mouse handlers use the ImGui
 * context it creates. Keys and characters go straight into ImGui's IO, while mouse position,
 * buttons, wheel and display size are stored in g_State and read through state(). shutdown deletes
 * the GL objects before the context, because the font atlas that refers to the texture belongs to
 * that context.
 */
#include "ImGuiBackend.h"

#include "InterfaceFonts.h"

#include "Cadmo/GLHelpers/ShaderSource.h"
#include "Cadmo/System/Console.h"
#include "Cadmo/System/File.h"

#include "glimt/glimt.h"

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <iostream>

namespace {
#include "gl/sh_imgui_pieces.inc"
}

namespace ImGuiBackend {

namespace {

using Cadmo::System::Console::gray;
using Cadmo::System::Console::red;

// A location of -1 means that the program has no such attribute or uniform; the vertex set-up
// tests for it.
State g_State;

// The size of ImGui's key table.
constexpr unsigned KeyCount = sizeof(ImGuiIO::KeysDown) / sizeof(ImGuiIO::KeysDown[0]);

const char *getClipboard(void *)
{
  return "[clipboard not implemented]";
}

void setClipboard(void *, const char *) {}

// "shader" or "program": the driver's log of a failed build, on the error stream.
void printLog(const char *what, unsigned object, bool program)
{
  GLint length = 0;
  if (program) {
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  std::string log(length > 0 ? size_t(length) : 0, '\0');
  if (length > 0) {
    if (program) {
      glGetProgramInfoLog(object, length, nullptr, log.data());
    } else {
      glGetShaderInfoLog(object, length, nullptr, log.data());
    }
    // GL's length counts the terminating null, so a log of 5 characters reports 6; cutting at the
    // first null keeps it out of the printed text.
    log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
  }
  std::cerr << red << "[ImGuiBackend] " << what << " failed to build: " << log << std::endl << gray;
}

// Needs the ImGui context. A font file that is missing is reported and skipped, so the atlas is
// still built and uploaded.
void createFontsTexture(float fontSize, const std::string &fontFolder)
{
  ImGuiIO &io = ImGui::GetIO();
  // 'loaded' refers into the global map, so the flag set below is visible to every reader of
  // InterfaceFonts.
  for (auto &[name, loaded] : InterfaceFonts) {
    const std::string path = fontFolder + name;
    if (Cadmo::System::File::exists(path)) {
      ImFontConfig config;
      config.OversampleH = 2;
      config.OversampleV = 2;
      config.PixelSnapH = true;
      if (io.Fonts->AddFontFromFileTTF(path.c_str(), fontSize, &config,
                                       io.Fonts->GetGlyphRangesChineseSimplifiedCommon()) != nullptr) {
        loaded = 1;
      }
    } else {
      std::cerr << red << "Font '" << path << "' not found" << std::endl << gray;
    }
  }

  unsigned char *pixels = nullptr;
  int width = 0, height = 0;
  // This call rasterises the atlas, so the fonts have to be added before it. The pixels stay the
  // atlas's own and are valid until ClearTexData.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);

  GLint lastTexture = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &lastTexture);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  g_State.fontTexture = texture;
  // ImGui hands this identifier back with its draw commands; the GL name is widened through
  // intptr_t to fit the pointer-sized type.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture)));
  glBindTexture(GL_TEXTURE_2D, GLuint(lastTexture));

  // GL now holds its own copy, so the pixels and the font file data in memory can go.
  io.Fonts->ClearTexData();
  io.Fonts->ClearInputData();
}

// Saves the texture, array buffer and vertex array bindings and puts them back at the end, so the
// caller's GL state survives. The buffers and the font texture are made even when the program
// fails to build; the result speaks for the program alone.
bool createDeviceObjects(float fontSize, const std::string &fontFolder)
{
  GLint lastTexture = 0, lastArrayBuffer = 0, lastVertexArray = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &lastTexture);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &lastArrayBuffer);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &lastVertexArray);

  const std::string vertexSource = Cadmo::GLHelpers::loadShaderSource(sh_imgui_vertex);
  const std::string fragmentSource = Cadmo::GLHelpers::loadShaderSource(sh_imgui_fragment);
  g_State.program = buildProgram(vertexSource.c_str(), fragmentSource.c_str(), g_State.vertexShader,
                                 g_State.fragmentShader);
  if (g_State.program != 0) {
    g_State.textureUniform = glGetUniformLocation(g_State.program, "Texture");
    g_State.projectionUniform = glGetUniformLocation(g_State.program, "ProjMtx");
    g_State.positionAttribute = glGetAttribLocation(g_State.program, "Position");
    g_State.uvAttribute = glGetAttribLocation(g_State.program, "UV");
    g_State.colorAttribute = glGetAttribLocation(g_State.program, "Color");
  }

  glGenBuffers(1, &g_State.vertexBuffer);
  glGenBuffers(1, &g_State.elementBuffer);
  glGenVertexArrays(1, &g_State.vertexArray);
  // The vertex array has to be bound before the attributes are set, as it records them, and the
  // buffer before each glVertexAttribPointer, which captures the one bound at that moment.
  glBindVertexArray(g_State.vertexArray);
  glBindBuffer(GL_ARRAY_BUFFER, g_State.vertexBuffer);
  // The colour is four bytes that GL normalises, so 255 reaches the shader as 1.0; the positions
  // and UVs are plain floats.
  const struct
  {
    int location;
    GLint size;
    GLenum type;
    GLboolean normalized;
    size_t offset;
  } attributes[] = {
    {g_State.positionAttribute, 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, pos)},
    {g_State.uvAttribute, 2, GL_FLOAT, GL_FALSE, offsetof(ImDrawVert, uv)},
    {g_State.colorAttribute, 4, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(ImDrawVert, col)},
  };
  for (const auto &a : attributes) {
    // The linker drops attributes the shader does not use and reports -1, which as an unsigned
    // index would be out of range.
    if (a.location >= 0) {
      glEnableVertexAttribArray(GLuint(a.location));
      glVertexAttribPointer(GLuint(a.location), a.size, a.type, a.normalized, sizeof(ImDrawVert),
                            reinterpret_cast<const void *>(a.offset));
    }
  }

  createFontsTexture(fontSize, fontFolder);

  glBindTexture(GL_TEXTURE_2D, GLuint(lastTexture));
  glBindBuffer(GL_ARRAY_BUFFER, GLuint(lastArrayBuffer));
  glBindVertexArray(GLuint(lastVertexArray));
  return g_State.program != 0;
}

bool wantsKeyboard()
{
  return ImGui::GetIO().WantCaptureKeyboard;
}

bool wantsMouse()
{
  return ImGui::GetIO().WantCaptureMouse;
}

// The bound protects ImGui's fixed-size table; a larger code is dropped silently and the caller
// still gets its answer.
void markKey(unsigned key, bool down)
{
  if (key < KeyCount) {
    ImGui::GetIO().KeysDown[key] = down;
  }
}

} // namespace

// Two pairs of floats and one packed colour: 8 + 8 + 4 = 20 bytes. A different ImGui vertex type
// stops the build here.
static_assert(sizeof(ImDrawVert) == 20, "the vertex layout of the drawing program");

const State &state()
{
  return g_State;
}

std::string defaultFontFolder()
{
  return Cadmo::System::executableRelativePath("../assets/");
}

// On success both shaders stay attached, and the caller has to delete them along with the program.
unsigned buildProgram(const char *vertexSource, const char *fragmentSource, unsigned &vertexShader,
                      unsigned &fragmentShader)
{
  const GLuint program = glCreateProgram();
  vertexShader = glCreateShader(GL_VERTEX_SHADER);
  fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
  glShaderSource(vertexShader, 1, &vertexSource, nullptr);
  glShaderSource(fragmentShader, 1, &fragmentSource, nullptr);
  glCompileShader(vertexShader);
  glCompileShader(fragmentShader);
  glAttachShader(program, vertexShader);
  glAttachShader(program, fragmentShader);
  glLinkProgram(program);

  GLint vertexOk = GL_FALSE, fragmentOk = GL_FALSE, linkOk = GL_FALSE;
  glGetShaderiv(vertexShader, GL_COMPILE_STATUS, &vertexOk);
  glGetShaderiv(fragmentShader, GL_COMPILE_STATUS, &fragmentOk);
  glGetProgramiv(program, GL_LINK_STATUS, &linkOk);
  if (vertexOk == GL_TRUE && fragmentOk == GL_TRUE && linkOk == GL_TRUE) {
    return program;
  }
  if (vertexOk != GL_TRUE) {
    printLog("vertex shader", vertexShader, false);
  }
  if (fragmentOk != GL_TRUE) {
    printLog("fragment shader", fragmentShader, false);
  }
  // A shader that did not compile makes the link fail too, so the program's log is worth printing
  // only when both compiled.
  if (vertexOk == GL_TRUE && fragmentOk == GL_TRUE) {
    printLog("program", program, true);
  }
  // Deleting a shader that is still attached only flags it, so it is detached first.
  glDetachShader(program, vertexShader);
  glDetachShader(program, fragmentShader);
  glDeleteShader(vertexShader);
  glDeleteShader(fragmentShader);
  glDeleteProgram(program);
  vertexShader = 0;
  fragmentShader = 0;
  return 0;
}

bool init(float fontSize, const std::string &fontFolder)
{
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  // Without a file name ImGui neither reads nor writes its settings file, so window positions are
  // not kept between runs.
  io.IniFilename = nullptr;

  // ImGui reads a named key as KeysDown[KeyMap[key]], so these values have to be the codes that
  // markKey receives and lie below KeyCount. Letters use lower-case codes: 97 marks ImGuiKey_A.
  io.KeyMap[ImGuiKey_Tab] = 9;
  io.KeyMap[ImGuiKey_LeftArrow] = 16;
  io.KeyMap[ImGuiKey_RightArrow] = 15;
  io.KeyMap[ImGuiKey_UpArrow] = 14;
  io.KeyMap[ImGuiKey_DownArrow] = 17;
  io.KeyMap[ImGuiKey_PageUp] = 18;
  io.KeyMap[ImGuiKey_PageDown] = 19;
  io.KeyMap[ImGuiKey_Home] = 20;
  io.KeyMap[ImGuiKey_End] = 21;
  io.KeyMap[ImGuiKey_Delete] = 127;
  io.KeyMap[ImGuiKey_Backspace] = 28;
  io.KeyMap[ImGuiKey_Enter] = 13;
  io.KeyMap[ImGuiKey_Escape] = 27;
  io.KeyMap[ImGuiKey_A] = 97;
  io.KeyMap[ImGuiKey_C] = 99;
  io.KeyMap[ImGuiKey_V] = 118;
  io.KeyMap[ImGuiKey_X] = 120;
  io.KeyMap[ImGuiKey_Y] = 121;
  io.KeyMap[ImGuiKey_Z] = 122;

  io.GetClipboardTextFn = getClipboard;
  io.SetClipboardTextFn = setClipboard;
  io.ClipboardUserData = nullptr;

  return createDeviceObjects(fontSize, fontFolder);
}

// Needs the GL context that made the objects. Names are tested and then zeroed, so a second call
// deletes nothing.
void releaseDeviceObjects()
{
  if (g_State.vertexArray != 0) {
    glDeleteVertexArrays(1, &g_State.vertexArray);
  }
  if (g_State.vertexBuffer != 0) {
    glDeleteBuffers(1, &g_State.vertexBuffer);
  }
  if (g_State.elementBuffer != 0) {
    glDeleteBuffers(1, &g_State.elementBuffer);
  }
  g_State.vertexArray = g_State.vertexBuffer = g_State.elementBuffer = 0;

  if (g_State.program != 0) {
    glDetachShader(g_State.program, g_State.vertexShader);
    glDetachShader(g_State.program, g_State.fragmentShader);
  }
  if (g_State.vertexShader != 0) {
    glDeleteShader(g_State.vertexShader);
  }
  if (g_State.fragmentShader != 0) {
    glDeleteShader(g_State.fragmentShader);
  }
  if (g_State.program != 0) {
    glDeleteProgram(g_State.program);
  }
  g_State.vertexShader = g_State.fragmentShader = g_State.program = 0;

  if (g_State.fontTexture != 0) {
    glDeleteTextures(1, &g_State.fontTexture);
    // The atlas is reached through the current context, so it is cleared only while there is one.
    if (ImGui::GetCurrentContext() != nullptr) {
      ImGui::GetIO().Fonts->SetTexID(nullptr);
    }
    g_State.fontTexture = 0;
  }
}

void shutdown()
{
  releaseDeviceObjects();
  if (ImGui::GetCurrentContext() != nullptr) {
    ImGui::DestroyContext();
  }
}

// The text gets only the low byte while the key table gets the full code: 300 enters character 44
// and marks key 300. The key stays down until onKeyReleased receives the same code.
bool onChar(unsigned character)
{
  ImGui::GetIO().AddInputCharacter(character & 0xFF);
  markKey(character, true);
  return wantsKeyboard();
}

bool onKeyPressed(unsigned key)
{
  markKey(key, true);
  return wantsKeyboard();
}

bool onKeyReleased(unsigned key)
{
  markKey(key, false);
  return wantsKeyboard();
}

bool onMouseButton(int x, int y, int button, int state)
{
  g_State.mouseX = x;
  g_State.mouseY = y;
  // ImGui counts left, right, middle as 0, 1, 2, so the right button's code 4 becomes 1 and the
  // middle button's code 2 stays 2.
  int index = -1;
  switch (button) {
  case 1: index = 0; break;
  case 4: index = 1; break;
  case 2: index = 2; break;
  // The extra buttons have no slot in mousePressed, yet ImGui may still claim their events, unlike
  // unknown codes.
  case 8:
  case 16: break;
  default: return false;
  }
  if (index >= 0) {
    if (state == 1) {
      g_State.mousePressed[index] = true;
    } else if (state == 2) {
      g_State.mousePressed[index] = false;
    }
  }
  return wantsMouse();
}

bool onMouseMotion(int x, int y)
{
  g_State.mouseX = x;
  g_State.mouseY = y;
  return wantsMouse();
}

bool onMouseWheel(int delta)
{
  // Adds up because several events may arrive between two frames: two deltas of 120 raise it by
  // 2.4.
  g_State.wheel += float(delta) / 100.0f;
  return wantsMouse();
}

// Touches only g_State, so it may be called before init.
void onReshape(int width, int height)
{
  g_State.displayWidth = width;
  g_State.displayHeight = height;
}

} // namespace ImGuiBackend
