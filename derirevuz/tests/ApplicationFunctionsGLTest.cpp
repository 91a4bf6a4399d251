// The application's Lua functions that need the application started (its GL
// context and its view): shapes measured on the GPU, the view's screenshot
// request, heights above the scene box, and fields from 3D textures. One
// started application in a child process.
#include "AppScriptTest.h"
#include "SceneFieldEngine.h"
#include "luabindings.h"

#include "Cadmo/CppHelpers/NumberText.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

using namespace app_test;

namespace {

// "<prefix>a,b,...": the numbers after the prefix, separated by commas, into
// 'to' in order; each stays as it was where the line does not give it.
void readNumbers(const std::string &line, const char *prefix, std::initializer_list<double *> to)
{
  // rfind with start position 0 can match only at the beginning of the line, so a prefix further
  // along does not count and the targets keep their values.
  if (line.rfind(prefix, 0) != 0) {
    return;
  }
  const char *p = line.c_str() + std::strlen(prefix);
  for (double *value : to) {
    // readNumber hands back the position after the number, or p itself when nothing could be read
    // there. For "union=-1.000,-1.000,4.000,1.000" the first pass reads -1, stops on the comma and
    // steps over it, so the next pass starts at the second -1.000.
    const char *next = Cadmo::CppHelpers::readNumber(p, nullptr, *value);
    if (next == p) {
      return;
    }
    p = *next == ',' ? next + 1 : next;
  }
}

// A host without the slicer: its only service is the SettingsTestService, stored under the name
// the service itself reports. The tests select it as "TestService" and read its settings straight
// from its data.
class ServiceHost : public TestHost
{
public:
  ServiceHost() : TestHost(false) {}
  void registerServices() override
  {
    ServicePtr service(new SettingsTestService(this));
    m_Services[service->name()] = service;
  }
};

// What remains of a script run. The values are copies, because the Script they come from is a
// local of runText and is gone when the caller looks at them.
struct Outcome
{
  bool failed = false;
  std::string error;
  std::vector<std::string> log;

  // Compares whole lines, so a caller must give the printed text exactly; measured numbers go
  // through readNumbers instead.
  bool logged(const std::string &line) const { return std::find(log.begin(), log.end(), line) != log.end(); }
};

Outcome runText(Application &app, const std::string &text)
{
  std::ofstream("gl_functions.lua", std::ios::binary) << text << "\nemit(sphere(1), 0)\n";
  Script script("gl_functions.lua", app.getScriptHost());
  Outcome o;
  // run() returns true when the script failed, which is why the callers check for !failed.
  o.failed = script.run();
  o.error = script.errorMessage();
  for (const std::wstring &line : script.log()) {
    // Narrows the wide characters one by one, which keeps ASCII text intact; the lines compared
    // here hold nothing else.
    o.log.emplace_back(line.begin(), line.end());
  }
  // The child's stderr ends up in the result's errors, so the script's message appears next to the
  // failed check in the parent.
  if (o.failed) {
    std::fprintf(stderr, "script failed: %s\n", o.error.c_str());
  }
  return o;
}

// True when the script fails and its error contains 'message' anywhere. A script that succeeds, or
// fails for another reason, gives false and names the expected message on stderr.
bool fails(Application &app, const std::string &text, const std::string &message)
{
  const Outcome o = runText(app, text);
  if (!o.failed || o.error.find(message) == std::string::npos) {
    std::fprintf(stderr, "'%s' should fail with '%s'\n", text.c_str(), message.c_str());
    return false;
  }
  return true;
}

// The tolerance itself still counts as near, and a NaN is near nothing because its comparison is
// false.
bool near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

} // namespace

TEST(ApplicationFunctionsGL, MeasuresViewAndFieldsOfAStartedApplication)
{
  test_support::ScratchHome home("appfunctions");
  const std::filesystem::path folder = home.folder();
  glTest::ChildResult result = glTest::runInChild([&folder] {
    CHILD_CHECK(::chdir(folder.c_str()) == 0);
    // Replaced before the host is built, so start-up already uses this function and gets false.
    Application::setReleaseCheckFunction([] { return false; });
    ServiceHost app;
    CHILD_CHECK(app.start());
    CHILD_CHECK(app.setCurrentService("TestService"));
    Application::ServicePtr service = app.getService("TestService");
    // The references point into the service's own settings, so the checks after each script see
    // what that script wrote.
    ParameterNfo &layer = *service->findSettingData("layer");
    ParameterNfo &fld = *service->findSettingData("fld");
    ParameterNfo &ang = *service->findSettingData("ang");

    // screenshot sets the view's request.
    app.m_View->m_ScreenshotRequested = false;
    // The flag was cleared just before, so a true value afterwards comes from the script.
    CHILD_CHECK(!runText(app, "screenshot()").failed);
    CHILD_CHECK(app.m_View->m_ScreenshotRequested);

    // Heights above the bottom of the scene box; an empty box adds nothing.
    app.m_View->m_BoundingBox = View::Box(Cadmo::Math::v3f(0.0f, 0.0f, 1.0f), Cadmo::Math::v3f(5.0f, 5.0f, 4.0f));
    // The box starts at z = 1 and the last argument asks for heights above it, so 1 is added to
    // each key: 0, 2.5 and 5 become 1, 3.5 and 6. They are stored in ascending order although the
    // table names 5 first.
    CHILD_CHECK(!runText(app, "set_setting_value('layer', {[5] = 1, [0] = 2, [2.5] = 3}, true)").failed);
    CHILD_CHECK(layer.key_values.size() == 3);
    CHILD_CHECK(layer.key_values[0] == ParameterNfo::KeyValue(1.0, 2.0));
    CHILD_CHECK(layer.key_values[1].first == 3.5 && layer.key_values[2].first == 6.0);
    // Without the flag the key stays 5. It is found at index 0, so the new table replaced the
    // three earlier keys instead of being merged with them.
    CHILD_CHECK(!runText(app, "set_setting_value('layer', {[5] = 1}, false)").failed);
    CHILD_CHECK(layer.key_values[0].first == 5.0);
    app.m_View->m_BoundingBox = View::Box();
    CHILD_CHECK(!runText(app, "set_setting_value('layer', {[5] = 1}, true)").failed);
    CHILD_CHECK(layer.key_values[0].first == 5.0);

    // Fields from textures: the bytes as painted, in degrees as angle bytes.
    fld.key_values = {{1.0, 2.0}};
    // Only the second texel is painted, with a red of 1, which arrives as byte 255 while the first
    // stays 0. The key value put in beforehand shows that assigning a field empties the keys.
    CHILD_CHECK(!runText(app, "local t = tex3d_r8f(2, 1, 1) t:set(1, 0, 0, v(1, 0, 0, 0))\n"
                              "set_setting_value('fld', t, v(0,0,0,0), v(2,1,1,0))")
                     .failed);
    CHILD_CHECK(fld.field.xsize == 2 && fld.field.ysize == 1 && fld.field.zsize == 1);
    CHILD_CHECK(fld.field.voxels[1][0] == 255 && fld.field.voxels[0][0] == 0);
    CHILD_CHECK(fld.key_values.empty());
    CHILD_CHECK(fld.field_box.maxs[0] == 2.0f);
    CHILD_CHECK(fld.modified);
    CHILD_CHECK(!runText(app, "local t = tex3d_r8f(2, 1, 1) t:set(0, 0, 0, v(64 / 255, 0, 0, 0))\n"
                              "set_setting_value('ang', t, v(0,0,0,0), v(2,1,1,0))")
                     .failed);
    // Byte 0 is the painted value. The other two agree with a cosine and a sine moved from -1..1
    // to 0..255 and cut down: 64 / 255 of 360 degrees is about 90.35, whose cosine -0.006 gives
    // 126 and sine 0.99998 gives 254. Angle 0 gives 255 and 127 in the same way.
    CHILD_CHECK(ang.field.voxels[0] == Cadmo::Math::v4b(64, 126, 254, 0));
    CHILD_CHECK(ang.field.voxels[1] == Cadmo::Math::v4b(0, 255, 127, 0));

    CHILD_CHECK(fails(app, "set_setting_value('fld', tex3d_r32f(1, 1, 1), v(0,0,0,0), v(1,1,1,0))",
                      "[bind_tex3d_to_setting] texture format not in r8f (i.e., single-channel 8-bit float)"));
    CHILD_CHECK(fails(app, "set_setting_value('fld', tex3d_r8f(1, 1, 1), v(0,0,0,0), v(0,0,0,0))",
                      "[lua_set_setting_value_field]: empty field volume"));
    CHILD_CHECK(fails(app, "set_setting_value('fld', nil, v(0,0,0,0), v(1,1,1,0))",
                      "[lua_set_setting_value_field] nil texture"));
    CHILD_CHECK(fails(app, "set_setting_value('nope', tex3d_r8f(1, 1, 1), v(0,0,0,0), v(1,1,1,0))",
                      "[lua_set_setting_value_field] unknown setting 'nope'"));
    CHILD_CHECK(fails(app, "set_setting_value('i', tex3d_rgba8f(1, 1, 1), v(0,0,0,0), v(1,1,1,0))",
                      "[lua_set_setting_value_field] setting 'i' cannot be a field (?)"));
    // The refused calls above, three of them aimed at 'fld' itself, left its earlier field in
    // place.
    CHILD_CHECK(fld.field.xsize == 2 && fld.field.voxels[1][0] == 255);

    // Shapes other than meshes are measured on the GPU.
    const Outcome measured =
        runText(app, "local e = bbox(Void)\n"
                     "print('void=' .. e:min_corner():toString() .. e:max_corner():toString() .. tostring(e:empty()))\n"
                     "local u = bbox(union({cube(v(2,2,2,0)), translate(v(3,0,0,0)) * cube(v(2,2,2,0))}))\n"
                     "local lo, hi = u:min_corner(), u:max_corner()\n"
                     "print(string.format('union=%.3f,%.3f,%.3f,%.3f', lo.x, lo.z, hi.x, hi.y))\n"
                     "local m = volume_and_com(cube(v(10,10,10,0)))\n"
                     "print(string.format('vol=%.3f,%.3f,%.3f,%.3f', m[1], m[2], m[3], m[4]))");
    CHILD_CHECK(!measured.failed);
    CHILD_CHECK(measured.logged("void=(0,0,0,0)(0,0,0,0)true"));
    // Within a sample of 0.1 mm.
    double u[4] = {9, 9, 9, 9};
    // The starting values lie outside the tolerances checked below, so a line that was never
    // printed fails the checks instead of passing by accident.
    double volume = 0.0, x = 1.0, y = 1.0, z = 1.0;
    for (const std::string &line : measured.log) {
      readNumbers(line, "union=", {&u[0], &u[1], &u[2], &u[3]});
      readNumbers(line, "vol=", {&volume, &x, &y, &z});
    }
    // Cubes are centred on the origin, so the first spans -1..1 and the second, moved by 3 in x,
    // spans 2..4. The union therefore runs from -1 to 4 in x and from -1 to 1 in y and z.
    CHILD_CHECK(near(u[0], -1.0, 0.11) && near(u[1], -1.0, 0.11) && near(u[2], 4.0, 0.11) && near(u[3], 1.0, 0.11));
    // 10 x 10 x 10 is 1000, and the tolerance of 10 allows one percent.
    CHILD_CHECK(near(volume, 1000.0, 10.0));
    CHILD_CHECK(near(x, 0.0, 0.1) && near(y, 0.0, 0.1) && near(z, 0.0, 0.1));
    // Gives up the test's reference to the service while the host still exists.
    service = Application::ServicePtr();
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

// Boxes and centres measured on the GPU (pixels of at most 0.1 mm): axis-aligned
// solids within half a pixel on every side, a symmetric solid's centre within
// half a pixel of its centre, implicit solids measured like the other shapes,
// and an implicit whose program does not compile failing the measure with the
// line that made it.
TEST(ApplicationFunctionsGL, GpuMeasuresAreExactToHalfAPixel)
{
  test_support::ScratchHome home("appfunctions_exact");
  const std::filesystem::path folder = home.folder();
  glTest::ChildResult result = glTest::runInChild([&folder] {
    CHILD_CHECK(::chdir(folder.c_str()) == 0);
    Application::setReleaseCheckFunction([] { return false; });
    ServiceHost app;
    CHILD_CHECK(app.start());
    // Intersecting a cube with itself keeps its extent but makes it a shape other than a mesh, so
    // its box is measured on the GPU. The implicit is a ball of radius 0.4, well inside its
    // declared box of half side 0.5.
    const Outcome measured = runText(
        app, "local function box(s) local b = bbox(s) local lo, hi = b:min_corner(), b:max_corner()\n"
             "  return string.format('%.5f,%.5f,%.5f,%.5f,%.5f,%.5f', lo.x, lo.y, lo.z, hi.x, hi.y, hi.z) end\n"
             "local a = cube(v(2,2,2,0)) print('2=' .. box(intersection({a, a})))\n"
             "local b = cube(v(20,20,20,0)) print('20=' .. box(intersection({b, b})))\n"
             "local m = volume_and_com(cube(v(10,10,10,0)))\n"
             "print(string.format('com=%.5f,%.5f,%.5f', m[2], m[3], m[4]))\n"
             "local s = implicit(v(-0.5,-0.5,-0.5,0), v(0.5,0.5,0.5,0), 'float solid(vec3 p){ return length(p) - 0.4; }',"
             " 0.02, true)\n"
             "print('solid=' .. box(s))\n");
    CHILD_CHECK(!measured.failed);
    struct Expected
    {
      const char *prefix;
      double half;      // of the box's side
      double tolerance; // half a pixel, or one for the sampled solid
    };
    const Expected boxes[] = {{"2=", 1.0, 0.05}, {"20=", 10.0, 0.05}, {"solid=", 0.4, 0.1}};
    for (const Expected &e : boxes) {
      // 99 is far outside the expected boxes, so a missing line shows up as a failed check.
      double b[6] = {99, 99, 99, 99, 99, 99};
      for (const std::string &line : measured.log) {
        readNumbers(line, e.prefix, {&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]});
      }
      for (int k = 0; k < 3; ++k) {
        // CHILD_CHECK prints only the text of its condition and then exits, so the measured values
        // have to be written out before it.
        if (!near(b[k], -e.half, e.tolerance) || !near(b[k + 3], e.half, e.tolerance)) {
          std::fprintf(stderr, "%s axis %d: %f %f\n", e.prefix, k, b[k], b[k + 3]);
        }
        CHILD_CHECK(near(b[k], -e.half, e.tolerance) && near(b[k + 3], e.half, e.tolerance));
      }
    }
    double c[3] = {9, 9, 9};
    for (const std::string &line : measured.log) {
      readNumbers(line, "com=", {&c[0], &c[1], &c[2]});
    }
    CHILD_CHECK(near(c[0], 0.0, 0.05) && near(c[1], 0.0, 0.05) && near(c[2], 0.0, 0.05));

    // The user's GLSL does not compile: bbox fails the script with the
    // line that made the implicit and the compiler's log in the code's lines.
    const Outcome failed = runText(app, "local code = 'float distance(vec3 p){\\n  return length(p) - 0.4 + undefined_thing;\\n}\\n'\n"
                                        "local s = implicit(v(-0.5,-0.5,-0.5,0), v(0.5,0.5,0.5,0), code, 0.1, false)\n"
                                        "emit(s, 0)\n"
                                        "bbox(s)\n");
    CHILD_CHECK(failed.failed);
    CHILD_CHECK(failed.error.rfind("[implicit] GLSL error from implicit referenced in line 2:\n", 0) == 0);
    // The undefined name stands on the second line of the user's GLSL, and the compiler's log must
    // count from there.
    CHILD_CHECK(failed.error.find("(2)") != std::string::npos);
    CHILD_CHECK(failed.error.find("undefined_thing") != std::string::npos);
    CHILD_CHECK(fails(app,
                      "volume_and_com(implicit(v(-0.5,-0.5,-0.5,0), v(0.5,0.5,0.5,0), 'float solid(vec3 p){ return q; }',"
                      " 0.1, true))",
                      "[implicit] GLSL error from implicit referenced in line 1:\n"));
    app.dispose();
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}

// synthesize's colours reach a field setting through the application's field
// form of set_setting_value, which the application's binder hands it.
TEST(ApplicationFunctionsGL, SynthesisColoursBecomeAFieldSetting)
{
  test_support::ScratchHome home("appfunctions_synthesis");
  const std::filesystem::path folder = home.folder();
  glTest::ChildResult result = glTest::runInChild([&folder] {
    CHILD_CHECK(::chdir(folder.c_str()) == 0);
    Application::setReleaseCheckFunction([] { return false; });
    ServiceHost app;
    CHILD_CHECK(app.start());
    CHILD_CHECK(app.setCurrentService("TestService"));
    ParameterNfo &fld = *app.getService("TestService")->findSettingData("fld");
    std::ofstream("synthesis_setting.lua", std::ios::binary) << "emit(sphere(1), 0)\n";
    // The script must outlive the call to 'assign' below, which works on its Lua state.
    Script script("synthesis_setting.lua", app.getScriptHost());
    CHILD_CHECK(!script.run());
    const SettingFieldFunction &assign = settingFieldFunction();
    CHILD_CHECK(bool(assign));
    lua_Texture3d colours(64, 64, 64, lua_Texture3d::e_RGB8F);
    colours.set(1, 0, 0, lua_Vector(1, 0, 0, 0));
    // Calls the function directly, as synthesize would, with the box's two corners. Their
    // coordinates differ in sign and size, so swapped corners or axes would show in field_box.
    assign(script.luaState(), "fld", &colours, lua_Vector(0, -2.5f, -5, 0), lua_Vector(10, 7.5f, 5, 0));
    CHILD_CHECK(fld.field.xsize == 64 && fld.field.ysize == 64 && fld.field.zsize == 64);
    CHILD_CHECK(fld.field.voxels[1][0] == 255);
    CHILD_CHECK(fld.field_box.mins[1] == -2.5f && fld.field_box.maxs[2] == 5.0f);
    app.dispose();
  });
  EXPECT_EQ(result.status, 0) << result.errors;
}
