// Tex3d and the tex3d_ functions, and the field tweak that returns one, on
// llvmpipe: each scenario in a child process with its own headless context.
#include "GLHelpersTestSupport.h"

#include "CSGTree_script.h"
#include "KorvanScriptHost.h"
#include "TweakSet.h"
#include "luabindings.h"

#include "Cadmo/Errors/Fatal.h"
#include "glimt/glimt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs f and gives the text of the Fatal it throws. Without a throw it returns a marker that
// matches no expected message, so the comparison fails and shows why. Other exception types pass
// through.
std::string messageOf(const std::function<void()> &f)
{
  try {
    f();
  } catch (const Cadmo::Errors::Fatal &e) {
    return e.message();
  }
  return "<nothing thrown>";
}

// The GL texture's level 0 as bytes of the given format and type.
std::vector<uint8_t> readBack(const lua_Texture3d &t, GLenum format, GLenum type, size_t bytes)
{
  // The 0xAB fill keeps bytes that GL never wrote from passing for the zeros the tests expect.
  // 'bytes' must cover the whole level in the given format, as 16 for one GL_RGBA float voxel.
  std::vector<uint8_t> data(bytes, 0xAB);
  glBindTexture(GL_TEXTURE_3D, t.glId());
  glGetTexImage(GL_TEXTURE_3D, 0, format, type, data.data());
  return data;
}

// A script of the test's own, run once; its log lines as one text.
struct RunResult
{
  bool failed = false;
  std::string error;
  int line = -1;
  std::string log;
};

// Writes the script to a file, runs it and copies out what the tests need. The Script and its Lua
// state end on return, so callers can check straight afterwards that no texture is live. The
// sphere is emitted because a script that emits nothing fails; it comes last, so line numbers in
// 'text' stay true.
RunResult runText(const std::string &name, const std::string &text, const Script::HostRef &host)
{
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // Script reads it.
  std::ofstream(name, std::ios::binary) << text << "\nemit(sphere(1), 0)\n";
  Script script(name, host);
  RunResult r;
  // run() returns true on failure.
  r.failed = script.run();
  r.error = script.errorMessage();
  r.line = script.errorLine();
  for (const std::wstring &line : script.log()) {
    // Narrows character by character, which is exact for ASCII only. The newline after each entry
    // lets a test search for the end of a line too, as in "3,5,7\n".
    r.log += std::string(line.begin(), line.end()) + "\n";
  }
  return r;
}

} // namespace

TEST(Texture3d, SetStoresRoundedClampedBytesAndFloats)
{
  GL_CHILD([] {
    lua_Texture3d r8 = lua_tex3d_r8f(2, 2, 2);
    EXPECT_EQ(r8.kind(), lua_Texture3d::e_R8F);
    EXPECT_EQ(r8.bytesPerVoxel(), 1u);
    r8.set(1, 1, 1, lua_Vector(0.5f, 0.0f, 0.0f, 0.0f));
    // 0.5 x 255 = 127.5 rounds up to 128, and voxel (1,1,1) is the last of the eight bytes.
    EXPECT_EQ(r8.shadow()[7], 128);
    r8.set(0, 0, 0, lua_Vector(-3.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(r8.shadow()[0], 0);
    r8.set(0, 0, 0, lua_Vector(7.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_EQ(r8.shadow()[0], 255);
    EXPECT_EQ(messageOf([&] { r8.set(2, 0, 0, lua_Vector()); }), "Texture3D: access out of bounds");
    EXPECT_EQ(messageOf([&] { r8.set(-1, 0, 0, lua_Vector()); }), "Texture3D: access out of bounds");
    EXPECT_EQ(messageOf([&] { r8.set(0, 0, 2, lua_Vector()); }), "Texture3D: access out of bounds");

    lua_Texture3d rgb = lua_tex3d_rgb8f(1, 1, 1);
    rgb.set(0, 0, 0, lua_Vector(1.0f, 0.5f, 0.0f, 1.0f));
    // An rgb8f voxel still takes four bytes, and its fourth stays 0 although w was 1. The rgba8f
    // voxel below stores 255 there.
    EXPECT_EQ(std::vector<uint8_t>(rgb.shadow(), rgb.shadow() + 4), (std::vector<uint8_t>{255, 128, 0, 0}));
    lua_Texture3d rgba = lua_tex3d_rgba8f(1, 1, 1);
    rgba.set(0, 0, 0, lua_Vector(1.0f, 0.5f, 0.0f, 1.0f));
    EXPECT_EQ(std::vector<uint8_t>(rgba.shadow(), rgba.shadow() + 4), (std::vector<uint8_t>{255, 128, 0, 255}));

    lua_Texture3d rgb32 = lua_tex3d_rgb32f(1, 1, 2);
    rgb32.set(0, 0, 1, lua_Vector(-1.5f, 2.0f, 3.0f, 4.0f));
    float f[4];
    // Voxel (0,0,1) follows one voxel of four floats, so it starts at byte 16. The fourth float is
    // padding here too: the 4.0 passed as w is stored as 0.
    std::memcpy(f, rgb32.shadow() + 16, 16);
    EXPECT_EQ(f[0], -1.5f);
    EXPECT_EQ(f[2], 3.0f);
    EXPECT_EQ(f[3], 0.0f);
    lua_Texture3d r32 = lua_tex3d_r32f(1, 1, 1);
    // Float kinds are not clamped: 9.25 comes back as it went in, where a byte kind would hold
    // 255.
    r32.set(0, 0, 0, lua_Vector(9.25f, 1.0f, 1.0f, 1.0f));
    std::memcpy(f, r32.shadow(), 4);
    EXPECT_EQ(f[0], 9.25f);

    // Three different sides, so that a mix-up of the axes would show.
    lua_Texture3d big = lua_tex3d_rgba32f(3, 5, 7);
    EXPECT_EQ(big.w(), 3);
    EXPECT_EQ(big.h(), 5);
    EXPECT_EQ(big.d(), 7);
    EXPECT_EQ(big.bytesPerVoxel(), 16u);
  });
}

TEST(Texture3d, UploadSendsTheCopyOnlyAfterAChange)
{
  GL_CHILD([] {
    lua_Texture3d t(2, 1, 1, lua_Texture3d::e_R8F);
    EXPECT_FALSE(t.dirty());
    t.upload();
    EXPECT_EQ(t.numUploads(), 0);
    // The texture reads as zeros although nothing was uploaded, so creating it must already fill
    // its storage.
    EXPECT_EQ(readBack(t, GL_RED, GL_UNSIGNED_BYTE, 2), (std::vector<uint8_t>{0, 0}));
    t.set(1, 0, 0, lua_Vector(1.0f, 0.0f, 0.0f, 0.0f));
    EXPECT_TRUE(t.dirty());
    // set() changes only the CPU copy and marks it dirty; GL keeps the old voxels until upload().
    EXPECT_EQ(readBack(t, GL_RED, GL_UNSIGNED_BYTE, 2), (std::vector<uint8_t>{0, 0}));
    t.upload();
    // The second call finds nothing dirty and sends nothing, so the count stays at 1.
    t.upload();
    EXPECT_EQ(t.numUploads(), 1);
    EXPECT_FALSE(t.dirty());
    EXPECT_EQ(readBack(t, GL_RED, GL_UNSIGNED_BYTE, 2), (std::vector<uint8_t>{0, 255}));
    GLint unit = -1;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    EXPECT_EQ(unit, GL_TEXTURE0);

    lua_Texture3d rgb = lua_tex3d_rgb32f(1, 1, 1);
    rgb.set(0, 0, 0, lua_Vector(0.25f, 0.5f, 0.75f, 1.0f));
    rgb.upload();
    std::vector<uint8_t> bytes = readBack(rgb, GL_RGBA, GL_FLOAT, 16);
    float f[4];
    std::memcpy(f, bytes.data(), 16);
    EXPECT_EQ(f[1], 0.5f);
    // The stored 0 comes back. GL would return 1 for alpha if the texture had no fourth component.
    EXPECT_EQ(f[3], 0.0f);

    // A pending GL error fails the upload and leaves it pending.
    glEnable(0xFFFF);
    t.set(0, 0, 0, lua_Vector(1.0f, 0.0f, 0.0f, 0.0f));
    // 1280 is GL_INVALID_ENUM, raised by the unknown capability passed to glEnable. rfind with
    // position 0 tests only the start of the message.
    EXPECT_EQ(messageOf([&] { t.upload(); }).rfind("Cadmo::GLHelpers - OpenGL error (1280)", 0), 0u);
    EXPECT_TRUE(t.dirty());
    // The failed attempt consumed the GL error and left the texture dirty, so this retry goes
    // through. Only successful uploads are counted: 1 becomes 2.
    t.upload();
    EXPECT_EQ(t.numUploads(), 2);
  });
}

TEST(Texture3d, CopiesShareOneTextureThatTheLastOneReleases)
{
  GL_CHILD([] {
    auto *original = new lua_Texture3d(2, 2, 2, lua_Texture3d::e_R8F);
    // Kept apart because the name is tested again after every object that held it is gone.
    const unsigned id = original->glId();
    {
      // The inner scope ends the last copy's life before the checks below it.
      lua_Texture3d user(*original);
      delete original;
      EXPECT_EQ(lua_Texture3d::numLive(), 1);
      EXPECT_EQ(glIsTexture(id), GL_TRUE);
      user.set(1, 1, 1, lua_Vector(1.0f, 0.0f, 0.0f, 0.0f));
      user.upload();
      EXPECT_EQ(readBack(user, GL_RED, GL_UNSIGNED_BYTE, 8)[7], 255);
    }
    EXPECT_EQ(lua_Texture3d::numLive(), 0);
    EXPECT_EQ(glIsTexture(id), GL_FALSE);
  });
}

TEST(Texture3d, KindsAndSizesAreChecked)
{
  GL_CHILD([] {
    EXPECT_EQ(messageOf([] { lua_Texture3d(4, 4, 4, 6); }), "Texture3d: unkonwn type");
    EXPECT_EQ(messageOf([] { lua_Texture3d(4, 4, 4, -1); }), "Texture3d: unkonwn type");
    GLint maxSize = 0;
    // The limit depends on the driver, so the sizes just past it are built from the queried value.
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &maxSize);
    EXPECT_EQ(messageOf([] { lua_Texture3d(0, 4, 4, 3); }), "Texture3d: invalid size 0 x 4 x 4");
    EXPECT_EQ(messageOf([] { lua_Texture3d(4, -2, 4, 3); }), "Texture3d: invalid size 4 x -2 x 4");
    EXPECT_EQ(messageOf([&] { lua_Texture3d(1, 1, maxSize + 1, 3); }),
              "Texture3d: invalid size 1 x 1 x " + std::to_string(maxSize + 1));
    // 65536 x 65536 x 1 wraps to 0 in 32 bits; with 16 bytes a voxel even a
    // legal side count passes 4 GiB.
    EXPECT_EQ(messageOf([&] { lua_Texture3d(maxSize, maxSize, maxSize, 4); }),
              "Texture3d: invalid size " + std::to_string(maxSize) + " x " + std::to_string(maxSize) + " x " +
                  std::to_string(maxSize));
    // The tex3d_ function reports its own message in place of the constructor's text about the
    // size.
    EXPECT_EQ(messageOf([] { lua_tex3d_r8f(0, 1, 1); }), "[tex3d] could not create 3d texture");
    EXPECT_EQ(lua_Texture3d::numLive(), 0);
  });
}

TEST(Texture3d, ScriptsMakeAndWriteTexturesAndReleaseThemWithTheirState)
{
  GL_CHILD([] {
    Script::HostRef host(new KorvanScriptHost(nullptr));
    RunResult r = runText("tex_script.lua",
                          "local t = tex3d_rgba32f(3, 5, 7) print(t:w() .. ',' .. t:h() .. ',' .. t:d())\n"
                          "local u = Tex3d(4, 4, 4, 3) u:set(3, 3, 3, v(1, 0, 0, 0)) print('u=' .. u:w())\n"
                          "for i = 1, 5 do tex3d_r8f(2, 2, 2):set(1, 1, 1, v(0.5, 0, 0, 0)) end",
                          host);
    EXPECT_FALSE(r.failed) << r.error;
    EXPECT_NE(r.log.find("3,5,7\n"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("u=4\n"), std::string::npos) << r.log;
    // The script never calls the collector; its locals and the five loop temporaries go when
    // runText destroys the Script.
    EXPECT_EQ(lua_Texture3d::numLive(), 0);

    const std::pair<const char *, const char *> failures[] = {
      {"Tex3d(4, 4, 4, 6)", "Texture3d: unkonwn type"},
      {"tex3d_r8f(2, 2, 2):set(2, 0, 0, v(0, 0, 0, 0))", "Texture3D: access out of bounds"},
      {"tex3d_r8f(2, 2, 2):set(-1, 0, 0, v(0, 0, 0, 0))", "Texture3D: access out of bounds"},
      {"tex3d_r8f(0, 2, 2)", "[tex3d] could not create 3d texture"},
      {"Tex3d(2, 2, 0, 1)", "Texture3d: invalid size 2 x 2 x 0"},
    };
    for (const auto &[text, message] : failures) {
      RunResult f = runText("tex_fail.lua", text, host);
      EXPECT_TRUE(f.failed) << text;
      EXPECT_NE(f.error.find(message), std::string::npos) << text << ": " << f.error;
    }

    // Every run's textures go with its state: the live count stays flat.
    for (int i = 0; i < 200; ++i) {
      RunResult loop = runText("tex_loop.lua", "local t = tex3d_r8f(32, 32, 32) t:set(1, 2, 3, v(1, 1, 1, 1))", host);
      // ASSERT leaves the lambda at the first failure, so a leak is reported once and not for each
      // remaining round.
      ASSERT_FALSE(loop.failed) << loop.error;
      ASSERT_EQ(lua_Texture3d::numLive(), 0) << i;
    }
  });
}

TEST(ScriptMemory, TexturesAndVolumesCountInTheScriptsMemoryLimitUntilTheyAreCollected)
{
  GL_CHILD([] {
    Script::HostRef host(new KorvanScriptHost(nullptr));
    // The limit of 16 MB sits on the host and so holds for each run below.
    host->setMemoryLimit(size_t(16) << 20);
    struct Case
    {
      const char *text;
      const char *error; // the start of the error; null: the run succeeds
    };
    // The kept textures take 64 x 64 x 64 x 4 bytes twice, 2 MB each: seven make 14 MB, and an
    // eighth would need all 16, part of which the script itself uses. In the volume case the
    // texture takes 4 MB and each volume about 2.1 MB, so five fit and a sixth would pass 16.
    const Case cases[] = {
      // Kept in a table: a texture of 1 MB counts twice (its CPU copy and
      // the GL texture), the eighth does not fit.
      {"local kept = {}\nfor i = 1, 10 do\n  kept[i] = tex3d_r32f(64, 64, 64)\nend",
       "[tex3d] could not create 3d texture: not enough memory: a 3D texture of 64 x 64 x 64 needs 2.0 MB, the "
       "script's memory limit of 16 MB leaves "},
      {"local kept = {}\nfor i = 1, 10 do\n  kept[i] = Tex3d(64, 64, 64, 2)\nend",
       "not enough memory: a 3D texture of 64 x 64 x 64 needs 2.0 MB"},
      // Dropped ones are collected when the next would not fit.
      {"for i = 1, 40 do\n  local t = tex3d_r32f(64, 64, 64)\nend", nullptr},
      // Volumes are kept by the brush they are emitted into (the texture's
      // voxels between two empty voxels on every axis).
      {"local t = tex3d_r8f(128, 128, 128)\nfor i = 1, 10 do\n  emit(to_voxel_solid(t, 1), 0)\nend",
       "not enough memory: a voxel volume of 130 x 130 x 130 needs 2.1 MB"},
      {"local t = tex3d_r8f(128, 128, 128)\nfor i = 1, 10 do\n  local x = to_voxel_solid(t, 1)\nend", nullptr},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.text);
      RunResult r = runText("tex_memory.lua", c.text, host);
      if (c.error == nullptr) {
        EXPECT_FALSE(r.failed) << r.error;
      } else {
        EXPECT_TRUE(r.failed);
        // The error must begin with the expected text; the amount left, which varies, comes after
        // it and is not compared.
        EXPECT_EQ(r.error.find(c.error), 0u) << r.error;
        // In every failing case the allocating call is on the script's third line, the loop body.
        EXPECT_EQ(r.line, 3);
      }
    }
    EXPECT_EQ(lua_Texture3d::numLive(), 0);
  });
}

TEST(FieldTweak, PaintedVoxelsAreReadBackByValueAtAndKeptFromRunToRun)
{
  GL_CHILD([] {
    Script::HostRef host(new KorvanScriptHost(nullptr));
    const char *name = "field_tweak.lua";
    auto write = [&](const std::string &text) {
      std::ofstream(name, std::ios::binary) << text << "\nemit(sphere(1), 0)\n";
    };
    write("local t = ui_field('f', v(0,0,0,0), v(10,10,10,0), false)\n"
          "print(t:w() .. ',' .. t:h() .. ',' .. t:d())\n"
          "print('at=' .. ui_field_value_at('f', v(5,5,5,0)))");
    // One Script serves both runs, unlike in runText, because the painted voxels live in its
    // tweaks and must outlast the first run.
    Script script(name, host);
    ASSERT_FALSE(script.run()) << script.errorMessage();
    auto logged = [&](const std::string &line) {
      for (const std::wstring &l : script.log()) {
        if (std::string(l.begin(), l.end()) == line) {
          return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(logged("64,64,64"));
    EXPECT_TRUE(logged("at=0"));
    ASSERT_EQ(script.tweaks().entries().size(), 1u);
    const TweakSet::Entry &entry = script.tweaks().entries().front();
    EXPECT_EQ(entry.second->buttonLabel(), "Paint field");
    // This reference is used again after the second run, so the record must stay the same object
    // when the script declares the field anew.
    ParameterNfo &record = *entry.second->setting;
    EXPECT_EQ(record.type, 7);
    EXPECT_EQ(record.num_values, 1);
    EXPECT_EQ(record.name, "Zg___");
    ASSERT_EQ(record.field.numVoxels(), 262144u);
    EXPECT_EQ(record.field_box.maxs[1], 10.0f);
    // The script is still alive here, yet its texture is gone: between runs only the record holds
    // the voxels.
    EXPECT_EQ(lua_Texture3d::numLive(), 0);

    // Painted between runs: kept, read by the nearest voxel, outside points
    // taking the border; the box follows the latest declaration.
    record.field.at(63, 0, 0)[0] = 255;
    // 51 / 255 = 0.2, the value 'near' expects. In the new box x = 0.5 falls at 0.5 / 20 x 64 =
    // 1.6, in voxel 1; over the old width of 10 it would fall at 3.2, in an unpainted voxel.
    record.field.at(1, 0, 0)[0] = 51;
    write("ui_field('f', v(0,0,0,0), v(20,10,10,0), true)\n"
          "print('far=' .. ui_field_value_at('f', v(100,-5,-5,0)))\n"
          "print(string.format('near=%.3f', ui_field_value_at('f', v(0.5,0.1,0.1,0))))\n"
          "print('mid=' .. ui_field_value_at('f', v(10,0,0,0)))");
    ASSERT_FALSE(script.run()) << script.errorMessage();
    // x = 100 is held to voxel 63 and y = z = -5 to voxel 0, the one painted 255.
    EXPECT_TRUE(logged("far=1"));
    EXPECT_TRUE(logged("near=0.200"));
    // With the box now 20 wide, x = 10 falls in the unpainted middle. Over the old box it would
    // lie on the border and read the painted 1.
    EXPECT_TRUE(logged("mid=0"));
    // A wider box leaves the voxels as they are: they keep their indices and cover more space.
    EXPECT_EQ(record.field.at(63, 0, 0)[0], 255);
    EXPECT_EQ(record.field_box.maxs[0], 20.0f);
    EXPECT_EQ(record.field_flag, 1);
    EXPECT_EQ(lua_Texture3d::numLive(), 0);
  });
}
