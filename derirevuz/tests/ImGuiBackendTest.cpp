// The ImGui back-end on a headless context: key map, clipboard hooks, event
// forwarding, the drawing program's sources and its build errors, the font
// atlas with and without the interface font, and the release of every object.
// Each test runs in a child process of its own (one window layer per process).
#include "ImGuiBackend.h"

#include "InterfaceFonts.h"

#include "Cadmo/GLHelpers/SimpleUI.h"
#include "Cadmo/System/File.h"
#include "GLTestSupport.h"
#include "glimt/glimt.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace {

// Runs 'body' in a child with a current context; the test fails with the
// child's error stream when a check in the child failed.
void inChild(const std::function<void()> &body, std::string *errors = nullptr)
{
  glTest::ChildResult result = glTest::runInChild([&] {
    SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
    body();
    // _exit runs no destructors and flushes no stdio buffers, so the output is flushed by hand
    // first. Skipping the destructors also keeps the child from removing the font folder that the
    // test process still needs.
    std::fflush(nullptr);
    // Failures recorded by the checks live in the child's memory, where the parent can't see them;
    // the exit status carries them over. An ASSERT in 'body' returns from 'body' only, so control
    // still gets here and the status becomes 1.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  // EXPECT rather than ASSERT: the error stream is still copied out after a bad status, so the
  // caller's own checks have text to work on.
  EXPECT_EQ(result.status, 0) << result.errors;
  if (errors != nullptr) {
    *errors = result.errors;
  }
}

// A font folder without fonts, made by the test process and removed when it
// ends (the children leave through _exit).
struct EmptyFontFolder
{
  // The process id keeps test processes that run side by side in one directory from sharing a
  // folder. The closing slash is needed because the font's file name is appended to the folder as
  // it stands.
  EmptyFontFolder()
      : path(std::filesystem::absolute("empty_fonts_" + std::to_string(::getpid())).string() + "/")
  {
    std::filesystem::create_directories(path);
  }
  ~EmptyFontFolder()
  {
    // The overload with an error code doesn't throw on a file system error, which would end the
    // process if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};
// Built with the other globals before the tests run, so the children inherit a finished path that
// holds the parent's process id.
const EmptyFontFolder g_EmptyFonts;

const std::string &emptyFontFolder()
{
  return g_EmptyFonts.path;
}

// Counts the places where 'part' starts. The search goes on one character after each hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
int countOf(const std::string &text, const std::string &part)
{
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

std::string shaderSource(unsigned shader)
{
  // The length GL reports includes the closing zero, which is cut off again below so that the text
  // compares equal to a plain literal. A shader without source reports 0, hence the test for empty
  // before back().
  GLint length = 0;
  glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &length);
  std::string text(size_t(length), '\0');
  glGetShaderSource(shader, length, nullptr, text.data());
  if (!text.empty() && text.back() == '\0') {
    text.pop_back();
  }
  return text;
}

} // namespace

TEST(ImGuiBackend, TheFontFolderIsThePackagesAssetsByDefault)
{
  // Needs no child and no context, since the folder is only a string made from the executable's
  // path.
  EXPECT_EQ(ImGuiBackend::defaultFontFolder(), std::string(Cadmo::System::executablePath()) + "data/assets/");
}

TEST(ImGuiBackend, InitSetsTheKeyMapClipboardAndNoSettingsFile)
{
  inChild([] {
    ASSERT_TRUE(ImGuiBackend::init(15.0f, emptyFontFolder()));
    ImGuiIO &io = ImGui::GetIO();
    EXPECT_EQ(io.IniFilename, nullptr);
    const struct
    {
      // 'key' is ImGui's own key number and 'code' the index into io.KeysDown that stands for it.
      // With Enter mapped to 13, ImGui takes KeysDown[13] as the state of Enter. The letters use
      // their lower-case character codes, such as 97 for A.
      int key, code;
    } map[] = {{ImGuiKey_Tab, 9},       {ImGuiKey_LeftArrow, 16}, {ImGuiKey_RightArrow, 15}, {ImGuiKey_UpArrow, 14},
               {ImGuiKey_DownArrow, 17}, {ImGuiKey_PageUp, 18},    {ImGuiKey_PageDown, 19},   {ImGuiKey_Home, 20},
               {ImGuiKey_End, 21},       {ImGuiKey_Delete, 127},   {ImGuiKey_Backspace, 28},  {ImGuiKey_Enter, 13},
               {ImGuiKey_Escape, 27},    {ImGuiKey_A, 97},         {ImGuiKey_C, 99},          {ImGuiKey_V, 118},
               {ImGuiKey_X, 120},        {ImGuiKey_Y, 121},        {ImGuiKey_Z, 122}};
    for (const auto &m : map) {
      EXPECT_EQ(io.KeyMap[m.key], m.code) << m.key;
    }
    // -1 is ImGui's value for a key without a mapping, so these three show that init leaves the
    // rest of the map alone.
    EXPECT_EQ(io.KeyMap[ImGuiKey_Insert], -1);
    EXPECT_EQ(io.KeyMap[ImGuiKey_Space], -1);
    EXPECT_EQ(io.KeyMap[ImGuiKey_KeyPadEnter], -1);

    // The text is the same before and after the set call, which shows that the hook for setting
    // drops its text and the one for getting answers with a fixed string.
    EXPECT_STREQ(ImGui::GetClipboardText(), "[clipboard not implemented]");
    ImGui::SetClipboardText("kept nowhere");
    EXPECT_STREQ(ImGui::GetClipboardText(), "[clipboard not implemented]");
    ImGuiBackend::shutdown();
  });
}

TEST(ImGuiBackend, CharactersGiveTheirLowByteAndKeysFrom512OnMarkNothing)
{
  inChild([] {
    ASSERT_TRUE(ImGuiBackend::init(15.0f, emptyFontFolder()));
    ImGuiIO &io = ImGui::GetIO();
    // One call has two effects: the low byte of 0x1E9, 0xE9, is queued as a character, while the
    // full code, 489 and so below 512, marks its key as down.
    EXPECT_FALSE(ImGuiBackend::onChar(0x1E9));
    ASSERT_EQ(io.InputQueueCharacters.Size, 1);
    EXPECT_EQ(io.InputQueueCharacters[0], 0xE9);
    EXPECT_TRUE(io.KeysDown[0x1E9]);
    // The release must use the full code as well; clearing 0xE9 instead would leave key 0x1E9 held
    // down.
    EXPECT_FALSE(ImGuiBackend::onKeyReleased(0x1E9));
    EXPECT_FALSE(io.KeysDown[0x1E9]);
    // A key press marks the key but queues no character: the queue holds one entry before this and
    // two after the next onChar.
    EXPECT_FALSE(ImGuiBackend::onKeyPressed(9));
    EXPECT_TRUE(io.KeysDown[9]);

    // Codes past the key table: the character still counts, no key is marked
    // and nothing beyond the table is written.
    bool before[512];
    // The snapshot is taken with key 9 still down, so the comparison below notices a key wrongly
    // cleared as well as one wrongly set.
    std::copy(std::begin(io.KeysDown), std::end(io.KeysDown), before);
    // A value from another array of ImGuiIO, compared again below to notice a write outside the
    // key table.
    const float durationAfterTable = io.KeysDownDuration[0];
    // 512 + 0x41 is 577, past the last index 511, yet its low byte 0x41 still goes into the
    // character queue.
    ImGuiBackend::onChar(512 + 0x41);
    ImGuiBackend::onKeyPressed(512);
    // The largest unsigned code. Taken as a signed int it would be -1 and pass a test against the
    // upper bound alone, then write before the table.
    ImGuiBackend::onKeyPressed(0xFFFFFFFFu);
    ImGuiBackend::onKeyReleased(100000);
    ASSERT_EQ(io.InputQueueCharacters.Size, 2);
    EXPECT_EQ(io.InputQueueCharacters[1], 0x41);
    EXPECT_TRUE(std::equal(std::begin(io.KeysDown), std::end(io.KeysDown), before));
    EXPECT_EQ(io.KeysDownDuration[0], durationAfterTable);
    ImGuiBackend::shutdown();
  });
}

TEST(ImGuiBackend, MouseEventsRecordPositionButtonsAndWheel)
{
  inChild([] {
    ASSERT_TRUE(ImGuiBackend::init(15.0f, emptyFontFolder()));
    // A reference to the live state, so each check below sees what the event call just before it
    // changed.
    const ImGuiBackend::State &s = ImGuiBackend::state();
    // The position is recorded even though button code 3 is unknown.
    EXPECT_FALSE(ImGuiBackend::onMouseButton(5, 6, 3, 1)); // not a button: the view handles it
    EXPECT_EQ(s.mouseX, 5);
    EXPECT_EQ(s.mouseY, 6);
    const struct
    {
      // The codes are not in index order: 1, 4 and 2 go to 0, 1 and 2, which ImGui reads as left,
      // right and middle.
      int code, index;
    } buttons[] = {{1, 0}, {4, 1}, {2, 2}};
    for (const auto &b : buttons) {
      // The last argument is the button's state: 1 presses and 2 releases.
      ImGuiBackend::onMouseButton(1, 2, b.code, 1);
      EXPECT_TRUE(s.mousePressed[b.index]) << b.code;
      ImGuiBackend::onMouseButton(1, 2, b.code, 2);
      EXPECT_FALSE(s.mousePressed[b.index]) << b.code;
    }
    // The answer of a known button is ImGui's wish for the mouse; never for an unknown one.
    ImGui::GetIO().WantCaptureMouse = true;
    // Codes 8 and 16 have no entry in the table above but still count as known, so they pass on
    // ImGui's wish. 3 and 32 don't, and give false even while ImGui wants the mouse.
    EXPECT_TRUE(ImGuiBackend::onMouseButton(0, 0, 8, 1));
    EXPECT_TRUE(ImGuiBackend::onMouseButton(0, 0, 16, 1));
    EXPECT_TRUE(ImGuiBackend::onMouseButton(0, 0, 1, 1));
    EXPECT_FALSE(ImGuiBackend::onMouseButton(0, 0, 3, 1));
    EXPECT_FALSE(ImGuiBackend::onMouseButton(0, 0, 32, 1));
    EXPECT_TRUE(ImGuiBackend::onMouseMotion(7, 8));
    EXPECT_EQ(s.mouseX, 7);
    EXPECT_EQ(s.mouseY, 8);
    ImGui::GetIO().WantCaptureMouse = false;

    EXPECT_FALSE(ImGuiBackend::onMouseWheel(120));
    // The wheel value is the sum of the deltas divided by 100: 120 gives 1.2, and -120 brings it
    // back to exactly 0.
    EXPECT_EQ(s.wheel, 1.2f);
    ImGuiBackend::onMouseWheel(-120);
    EXPECT_EQ(s.wheel, 0.0f);

    ImGuiBackend::onReshape(300, 200);
    EXPECT_EQ(s.displayWidth, 300);
    EXPECT_EQ(s.displayHeight, 200);
    ImGuiBackend::shutdown();
  });
}

TEST(ImGuiBackend, TheDrawingProgramIsBuiltFromItsSourcesWithTheVertexLayout)
{
  inChild([] {
    ASSERT_TRUE(ImGuiBackend::init(15.0f, emptyFontFolder()));
    const ImGuiBackend::State &s = ImGuiBackend::state();
    ASSERT_NE(s.program, 0u);
    // Compared character by character, tabs and line ends included, so a change to the shader text
    // in the back-end has to be made here too.
    EXPECT_EQ(shaderSource(s.vertexShader),
              "#version 430 core\nuniform mat4 ProjMtx;\nin vec2 Position;\nin vec2 UV;\nin vec4 Color;\n"
              "out vec2 Frag_UV;\nout vec4 Frag_Color;\nvoid main()\n{\n\tFrag_UV = UV;\n\tFrag_Color = Color;\n"
              "\tgl_Position = ProjMtx * vec4(Position.xy,0,1);\n}\n");
    // Frag_UV and Frag_Color must keep the names and types of the vertex shader's outputs, or the
    // program doesn't link.
    EXPECT_EQ(shaderSource(s.fragmentShader),
              "#version 430 core\nuniform sampler2D Texture;\nin vec2 Frag_UV;\nin vec4 Frag_Color;\n"
              "out vec4 o_Color;\nvoid main()\n{\n\to_Color = Frag_Color * texture( Texture, Frag_UV.st);\n}\n");
    // GL answers -1 for a name it can't find in the program. The attributes use ASSERT because
    // their locations serve as indices in the queries below.
    EXPECT_GE(s.textureUniform, 0);
    EXPECT_GE(s.projectionUniform, 0);
    ASSERT_GE(s.positionAttribute, 0);
    ASSERT_GE(s.uvAttribute, 0);
    ASSERT_GE(s.colorAttribute, 0);
    EXPECT_NE(s.vertexBuffer, 0u);
    EXPECT_NE(s.elementBuffer, 0u);
    ASSERT_NE(s.vertexArray, 0u);

    GLint bound = -1;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
    EXPECT_EQ(bound, 0); // the bindings were restored
    // The attribute settings belong to the vertex array object, so it has to be bound before they
    // can be read.
    glBindVertexArray(s.vertexArray);
    const struct
    {
      // The layout of ImGui's vertex: two floats of position at 0, two floats of texture
      // coordinate at 8 and four colour bytes at 16. Only the colour is normalized, which turns a
      // byte of 255 into 1.0 for the shader.
      int location, size, type, normalized;
      intptr_t offset;
    } layout[] = {{s.positionAttribute, 2, GL_FLOAT, GL_FALSE, 0},
                  {s.uvAttribute, 2, GL_FLOAT, GL_FALSE, 8},
                  {s.colorAttribute, 4, GL_UNSIGNED_BYTE, GL_TRUE, 16}};
    for (const auto &a : layout) {
      GLint value = 0;
      glGetVertexAttribiv(GLuint(a.location), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
      EXPECT_EQ(value, GL_TRUE);
      glGetVertexAttribiv(GLuint(a.location), GL_VERTEX_ATTRIB_ARRAY_SIZE, &value);
      EXPECT_EQ(value, a.size);
      glGetVertexAttribiv(GLuint(a.location), GL_VERTEX_ATTRIB_ARRAY_TYPE, &value);
      EXPECT_EQ(value, a.type);
      glGetVertexAttribiv(GLuint(a.location), GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &value);
      EXPECT_EQ(value, a.normalized);
      glGetVertexAttribiv(GLuint(a.location), GL_VERTEX_ATTRIB_ARRAY_STRIDE, &value);
      // 8 bytes of position, 8 of texture coordinate and 4 of colour make 20.
      EXPECT_EQ(value, 20);
      void *offset = nullptr;
      glGetVertexAttribPointerv(GLuint(a.location), GL_VERTEX_ATTRIB_ARRAY_POINTER, &offset);
      // With a vertex buffer bound when the attribute was set, GL's "pointer" is a byte offset
      // into that buffer.
      EXPECT_EQ(reinterpret_cast<intptr_t>(offset), a.offset);
    }
    glBindVertexArray(0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ImGuiBackend::shutdown();
  });
}

TEST(ImGuiBackend, ShaderBuildErrorsPrintTheDriversLogAndKeepNoProgram)
{
  std::string errors;
  inChild(
    [] {
      // Shared by all the pairs and valid by itself, so each failure comes from the fragment
      // shader or from linking the two.
      const char *vertex = "#version 430 core\nin vec2 Position;\nvoid main() { gl_Position = vec4(Position, 0, 1); }\n";
      const struct
      {
        // The first source fails to compile. The second compiles but reads an input that the
        // vertex shader never writes, so it fails only at the link.
        const char *fragment;
        const char *report;
      } cases[] = {
        {"#version 430 core\nout vec4 o;\nvoid main() { o = undeclared; }\n", "[ImGuiBackend] fragment shader failed to build: "},
        {"#version 430 core\nin vec4 Never_Written;\nout vec4 o;\nvoid main() { o = Never_Written; }\n",
         "[ImGuiBackend] program failed to build: "},
      };
      for (const auto &c : cases) {
        // Started at 99 so that a zero afterwards proves buildProgram wrote it.
        unsigned vs = 99, fs = 99;
        EXPECT_EQ(ImGuiBackend::buildProgram(vertex, c.fragment, vs, fs), 0u);
        EXPECT_EQ(vs, 0u);
        EXPECT_EQ(fs, 0u);
        // Marks the end of a case in the error stream, so that the parent can tell which messages
        // belong to which build.
        std::fprintf(stderr, "--case--\n");
      }
      // A good pair builds.
      unsigned vs = 0, fs = 0;
      // Built after the two failures in the same context, which shows that they don't spoil a
      // later build.
      const unsigned program =
        ImGuiBackend::buildProgram(vertex, "#version 430 core\nout vec4 o;\nvoid main() { o = vec4(1); }\n", vs, fs);
      EXPECT_NE(program, 0u);
      EXPECT_NE(vs, 0u);
      EXPECT_NE(fs, 0u);
      EXPECT_EQ(glIsProgram(program), GL_TRUE);
    },
    &errors);
  // Each search starts where the one before it ended, so the order of the messages is checked
  // along with their text.
  const size_t first = errors.find("[ImGuiBackend] fragment shader failed to build: ");
  ASSERT_NE(first, std::string::npos) << errors;
  const size_t split = errors.find("--case--\n", first);
  ASSERT_NE(split, std::string::npos);
  // The log names the problem.
  EXPECT_NE(errors.substr(first, split - first).find("undeclared"), std::string::npos) << errors;
  const size_t second = errors.find("[ImGuiBackend] program failed to build: ", split);
  ASSERT_NE(second, std::string::npos) << errors;
  // The distance from the message to the next marker must exceed the bare message with its line
  // end, which means the driver's log between them isn't empty.
  EXPECT_GT(errors.find("--case--\n", second) - second, std::string("[ImGuiBackend] program failed to build: \n").size())
    << errors;
  // What follows the last marker comes from the good pair, which must report nothing.
  EXPECT_EQ(errors.find("failed to build", errors.rfind("--case--\n")), std::string::npos) << errors;
}

TEST(ImGuiBackend, WithoutTheFontFileOneLineIsPrintedAndTheBuiltInFontIsUploaded)
{
  const std::string folder = emptyFontFolder();
  std::string errors;
  inChild(
    [&] {
      ASSERT_TRUE(ImGuiBackend::init(15.0f, folder));
      const ImGuiBackend::State &s = ImGuiBackend::state();
      ASSERT_NE(s.fontTexture, 0u);
      EXPECT_EQ(glIsTexture(s.fontTexture), GL_TRUE);
      ImFontAtlas *atlas = ImGui::GetIO().Fonts;
      // ImGui's texture identifier is a pointer type; the back-end stores the GL name in it as a
      // plain integer.
      EXPECT_EQ(reinterpret_cast<intptr_t>(atlas->TexID), intptr_t(s.fontTexture));
      EXPECT_EQ(atlas->Fonts.Size, 1); // ImGui's own
      // The atlas drops its pixels once they are uploaded, but its width stays and is compared
      // with the texture's below.
      EXPECT_EQ(atlas->TexPixelsRGBA32, nullptr);
      // The entry exists even when the font wasn't found; 0 marks it as not loaded, 1 as loaded.
      EXPECT_EQ(InterfaceFonts.at("Cousine-Regular.ttf"), 0);
      GLint width = 0;
      glBindTexture(GL_TEXTURE_2D, s.fontTexture);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
      EXPECT_EQ(width, atlas->TexWidth);
      GLint filter = 0;
      // GL's default minifying filter uses mipmaps, and a texture that has only level 0 would
      // count as incomplete with it.
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
      EXPECT_EQ(filter, GL_LINEAR);
      glBindTexture(GL_TEXTURE_2D, 0);
      ImGuiBackend::shutdown();
    },
    &errors);
  const std::string line = "Font '" + folder + "Cousine-Regular.ttf' not found\n";
  // The first count wants the exact line once; the second makes sure that no other "not found"
  // message was printed.
  EXPECT_EQ(countOf(errors, line), 1) << errors;
  EXPECT_EQ(countOf(errors, "not found"), 1) << errors;
}

TEST(ImGuiBackend, TheInterfaceFontIsAddedAtTheGivenSize)
{
  std::string errors;
  inChild(
    [] {
      ASSERT_TRUE(ImGuiBackend::init(17.0f, ZZ_TEST_FONT_FOLDER));
      ImFontAtlas *atlas = ImGui::GetIO().Fonts;
      // One font in all: the built-in one is not added beside the interface font.
      ASSERT_EQ(atlas->Fonts.Size, 1);
      EXPECT_EQ(atlas->Fonts[0]->FontSize, 17.0f);
      // This lookup returns null for a missing glyph, where FindGlyph would return the fallback
      // glyph and hide the gap.
      EXPECT_NE(atlas->Fonts[0]->FindGlyphNoFallback(0xE9), nullptr); // Latin-1 is in the ranges
      EXPECT_NE(atlas->Fonts[0]->FindGlyphNoFallback('A'), nullptr);
      EXPECT_EQ(atlas->ConfigData.Size, 0); // the input data was let go
      EXPECT_EQ(InterfaceFonts.at("Cousine-Regular.ttf"), 1);
      EXPECT_NE(ImGuiBackend::state().fontTexture, 0u);
      ImGuiBackend::shutdown();
    },
    &errors);
  EXPECT_EQ(errors.find("not found"), std::string::npos) << errors;
}

TEST(ImGuiBackend, ShutdownZeroesEveryNameAndTheAtlasIdentifier)
{
  inChild([] {
    ASSERT_TRUE(ImGuiBackend::init(15.0f, emptyFontFolder()));
    // A copy, unlike the reference below: it keeps the old names so that GL can be asked about
    // them after the release.
    const ImGuiBackend::State before = ImGuiBackend::state();
    // Called apart from shutdown because the checks need ImGui's context for the atlas identifier,
    // and shutdown destroys that context.
    ImGuiBackend::releaseDeviceObjects();
    const ImGuiBackend::State &s = ImGuiBackend::state();
    EXPECT_EQ(ImGui::GetIO().Fonts->TexID, nullptr);
    for (unsigned name : {s.program, s.vertexShader, s.fragmentShader, s.vertexBuffer, s.elementBuffer,
                          s.vertexArray, s.fontTexture}) {
      EXPECT_EQ(name, 0u);
    }
    EXPECT_EQ(glIsProgram(before.program), GL_FALSE);
    // A deleted shader lives on while it is attached to a program, so false here also means that
    // nothing holds it any more.
    EXPECT_EQ(glIsShader(before.vertexShader), GL_FALSE);
    EXPECT_EQ(glIsShader(before.fragmentShader), GL_FALSE);
    EXPECT_EQ(glIsBuffer(before.vertexBuffer), GL_FALSE);
    EXPECT_EQ(glIsVertexArray(before.vertexArray), GL_FALSE);
    EXPECT_EQ(glIsTexture(before.fontTexture), GL_FALSE);
    // Runs with every name already zero, so shutdown must cope with device objects that were
    // released before.
    ImGuiBackend::shutdown();
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_EQ(ImGuiBackend::state().program, 0u);
    // A second start after a shutdown works again.
    ASSERT_TRUE(ImGuiBackend::init(15.0f, emptyFontFolder()));
    EXPECT_NE(ImGuiBackend::state().program, 0u);
    ImGuiBackend::shutdown();
    // GL keeps an error until it is asked for, so this one query covers the calls of both starts
    // and shutdowns.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  });
}
