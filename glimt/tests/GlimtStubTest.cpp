// The trigger stubs: their lines, their own plugin slots, the forward of the
// first call with every argument and result intact, and their failure paths.
// A stub's work lasts for the process, so every scenario runs in a child.
#include "GLTestSupport.h"

#include "glimt/glimt.h"
#include "glimt/glimtEntry.h"
#include "glimt/glimtRegistry.h"
#include "glimt/glimt_slots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <regex>
#include <stdexcept>
#include <type_traits>

// The repository's root, defined by the test executable's generated source.
extern const char *const zzSourceDir;

using glTest::runInChild;

namespace {

// ---------------------------------------------------------------------------
// A fake driver: a resolver that answers every name with a function, except
// the names it lacks; one name may be answered with a recording fake.

std::set<std::string> g_Missing;
// Counts the fetches of each name, so a test can prove that a load ran once or stopped early.
// Reading with [] adds a zero entry; count() does not.
std::map<std::string, int> g_Lookups;
std::string g_FakeName;
glimtProc g_FakeProc = nullptr;
bool g_ResolverThrows = false;
bool g_FallBackToPlatform = false;

void unusedDriverFunction() {}

void *fakeResolver(const char *name)
{
  ++g_Lookups[name];
  if (g_ResolverThrows)
    throw std::runtime_error("driver gone");
  // Comes before the fake and the platform's answer: a name listed as missing stays missing even
  // when a real context could supply it.
  if (g_Missing.count(name))
    return nullptr;
  if (g_FakeName == name)
    return reinterpret_cast<void *>(g_FakeProc);
  if (g_FallBackToPlatform)
    return glimt::platformGetProcAddress(name);
  return reinterpret_cast<void *>(&unusedDriverFunction);
}

void useFakeDriver(std::set<std::string> advertised, std::set<std::string> missing = {})
{
  glimt::advertisedExtensions() = std::move(advertised);
  g_Missing = std::move(missing);
  glimt::setProcResolver(&fakeResolver);
}

// ---------------------------------------------------------------------------
// Recording fakes: the driver function of any prototype, which writes down the
// arguments it receives and returns a known result.

std::string g_Record;
int g_FakeCalls = 0;
// The upper half, 0x7654, is not zero, so a pointer result cut to 32 bits on its way back compares
// unequal. For a 32-bit result type both sides of the comparison keep 0x321fedc8.
const std::uint64_t ResultBits = 0x00007654321fedc8ull;

template <class T>
void describe(std::string &out, T value)
{
  char text[64];
  // 'if constexpr' drops the branches that would not compile for T, such as the reinterpret_cast
  // on a float. "%a" writes a floating value exactly, 0.25 as 0x1p-2, so a changed last bit shows.
  // GLbyte and the like are widened first and print as numbers, not characters.
  if constexpr (std::is_floating_point_v<T>)
    std::snprintf(text, sizeof(text), "%a", double(value));
  else if constexpr (std::is_pointer_v<T>)
    std::snprintf(text, sizeof(text), "p%llx", (unsigned long long)reinterpret_cast<std::uintptr_t>(value));
  else if constexpr (std::is_signed_v<T>)
    std::snprintf(text, sizeof(text), "%lld", (long long)value);
  else
    std::snprintf(text, sizeof(text), "%llu", (unsigned long long)value);
  out += text;
  out += ' ';
}

// The comma fold runs left to right, so the text keeps the order of the parameters: (1u, -2)
// becomes "1 -2 ".
template <class... T>
std::string describeAll(T... values)
{
  std::string out;
  (describe(out, values), ...);
  return out;
}

template <class R>
R resultOf(std::uint64_t bits)
{
  if constexpr (std::is_pointer_v<R>)
    return reinterpret_cast<R>(std::uintptr_t(bits));
  else
    return static_cast<R>(bits);
}

template <class F>
struct Recorder;

// 'call' has the very prototype of the matched pointer type, so converting it to glimtProc and
// back to that type gives a pointer that may be called.
template <class R, class... A>
struct Recorder<R (*)(A...)>
{
  static R call(A... args)
  {
    ++g_FakeCalls;
    g_Record = describeAll(args...);
    if constexpr (!std::is_void_v<R>)
      return resultOf<R>(ResultBits);
  }
};

// The argument serves for its type alone; the pointer's value, at that time the stub's address, is
// not used.
template <class F>
glimtProc recorderOf(F)
{
  return reinterpret_cast<glimtProc>(&Recorder<F>::call);
}

// Calls through 'pointer' (still at its stub) with 'values'; true when the
// fake received them unchanged and the caller received the fake's result.
template <class R, class... A, class... V>
bool passesThrough(R (*&pointer)(A...), V... values)
{
  // The values' types are deduced apart from the parameters', so plain literals may be passed; the
  // counts still have to agree.
  static_assert(sizeof...(A) == sizeof...(V));
  g_Record.clear();
  bool resultIntact = true;
  if constexpr (std::is_void_v<R>)
    pointer(values...);
  else
    resultIntact = pointer(values...) == resultOf<R>(ResultBits);
  // The expected text is made from the values after conversion to the parameter types, as the fake
  // gets them. An int 1 passed for a GLfloat would otherwise print as "1" against the recorded
  // "0x1p+0".
  bool argumentsIntact = g_Record == describeAll(A(values)...);
  if (!argumentsIntact)
    std::fprintf(stderr, "received %s\nexpected %s\n", g_Record.c_str(), describeAll(A(values)...).c_str());
  // The count is not reset here, so a process can make this check only once; a stub that forwarded
  // twice would give 2.
  return argumentsIntact && resultIntact && g_FakeCalls == 1;
}

std::string stubLines(const char *extension, const char *entry)
{
  return std::string("glimt - loading extension ") + extension + " (triggered by " + entry + ")\n";
}

std::string okLine(const char *extension)
{
  return std::string("[ OK ] ") + extension + " (required)\n";
}

// The failure line, then the message-box stand-in: caption and text.
std::string failLines(const char *extension)
{
  std::string fail = std::string("[FAIL] ") + extension + " (required)\n";
  return fail + "glimt - Fatal error\n" + fail;
}

void vulkanFunction() {}

// ---------------------------------------------------------------------------
// Allocation failures on demand: the allocation after the next one throws.

int g_AllocationsBeforeFailure = -1;
void *g_FirstAllocation = nullptr;
bool g_FirstAllocationFreed = false;

} // namespace

// Replaces the allocator of the whole test executable, so the idle value -1 has to leave it plain.
// With the counter at 1, the first call records its block and takes the counter to 0; the second
// sets it back to -1 and throws, so one allocation fails and later ones work.
void *operator new(std::size_t size)
{
  if (g_AllocationsBeforeFailure == 0) {
    g_AllocationsBeforeFailure = -1;
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhausted memory.
  void *p = std::malloc(size ? size : 1);
  if (!p)
    throw std::bad_alloc();
  // The left side keeps the idle -1 from counting down further. The right side compares the value
  // before the decrement, so the block is recorded on the step from 1 to 0.
  if (g_AllocationsBeforeFailure > 0 && g_AllocationsBeforeFailure-- == 1)
    g_FirstAllocation = p;
  return p;
}

void operator delete(void *p) noexcept
{
  if (p && p == g_FirstAllocation)
    g_FirstAllocationFreed = true;
  std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
  operator delete(p);
}

TEST(GlimtStub, FirstBufferCallLoadsVersion15ThenReachesTheDriverDirectly)
{
  auto child = runInChild([] {
    // Status 3 tells the parent that no context could be made; it is neither the 0 of a normal
    // return nor the 255 of a fatal error.
    if (!glTest::makeContextCurrent(4, 3))
      _exit(3);
    GLuint buffers[2] = {0, 0};
    glGenBuffers(1, &buffers[0]);
    std::fprintf(stderr, "first buffer %d\n", int(buffers[0] != 0));
    // The load has replaced the pointers, so this call and glBindBuffer reach the driver without a
    // second "loading" line.
    glGenBuffers(1, &buffers[1]);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    std::fprintf(stderr, "second buffer %d, bound %d, error %u\n", int(buffers[1] != 0 && buffers[1] != buffers[0]),
                 int(GLuint(bound) == buffers[1]), glGetError());
    // Only the stub that ran has a plugin; it is the root of its name.
    std::fprintf(stderr, "slots %d %d %d\n", glimtPluginSlot_glGenBuffers == glimt::findPlugin("GL_VERSION_1_5"),
                 glimtPluginSlot_glBindBuffer == nullptr, glimtPluginSlot_glDeleteBuffers == nullptr);
  });
  ASSERT_NE(child.status, 3) << "no headless OpenGL 4.3 core context";
  ASSERT_EQ(child.status, 0) << child.errors;
  EXPECT_EQ(child.errors, "glimt - loading extension GL_VERSION_1_5 (triggered by glGenBuffers)\n"
                          "[ OK ] GL_VERSION_1_5 (required)\n"
                          "first buffer 1\n"
                          "second buffer 1, bound 1, error 0\n"
                          "slots 1 1 1\n");
}

TEST(GlimtStub, CoreVersionLackingOneEntryPointEndsTheProcess)
{
  auto child = runInChild([] {
    // glDispatchCompute itself resolves. The one missing name is enough to fail the whole version,
    // and the call does not go on with a partly loaded one.
    useFakeDriver({}, {"glObjectLabel"});
    glDispatchCompute(1, 1, 1);
  });
  EXPECT_EQ(child.status, 255);
  EXPECT_EQ(child.errors, "glimt - loading extension GL_VERSION_4_3 (triggered by glDispatchCompute)\n"
                          "[FAIL] GL_VERSION_4_3 (required)\n"
                          "glimt - Fatal error\n"
                          "[FAIL] GL_VERSION_4_3 (required)\n");
}

TEST(GlimtStub, FirstCallPassesArgumentsAndResultsThrough)
{
  struct Case
  {
    const char *entry;
    const char *extension;
    glimtProc fake;
    std::function<bool()> call;
  };
  // Static, so that the lambdas can name the arrays without a capture. The fake writes down
  // addresses, not contents, so 'semaphores' and 'semaphores + 1' are told apart.
  static GLuint semaphores[2] = {7, 8};
  static GLuint64 values[2] = {~0ull, 1ull << 63};
  const Case cases[] = {
    {"glBlendColor", "GL_VERSION_1_4", recorderOf(glBlendColor),
     [] { return passesThrough(glBlendColor, 0.25f, -1.5f, 3.0e38f, 1.0e-45f); }},
    {"glClientWaitSync", "GL_VERSION_3_2", recorderOf(glClientWaitSync),
     [] {
       return passesThrough(glClientWaitSync, reinterpret_cast<GLsync>(std::uintptr_t(0x7f0012345670)),
                            GLbitfield(GL_SYNC_FLUSH_COMMANDS_BIT), GLuint64(0xfedcba9876543210ull));
     }},
    {"glFenceSync", "GL_VERSION_3_2", recorderOf(glFenceSync),
     [] { return passesThrough(glFenceSync, GLenum(GL_SYNC_GPU_COMMANDS_COMPLETE), GLbitfield(0)); }},
    {"glCopyImageSubData", "GL_VERSION_4_3", recorderOf(glCopyImageSubData),
     [] {
       // Fifteen arguments are more than common calling conventions pass in registers, and their
       // values all differ, so a lost or swapped one changes the text.
       return passesThrough(glCopyImageSubData, 1u, GLenum(GL_TEXTURE_2D), 2, -3, 4, -5, 6u, GLenum(GL_TEXTURE_3D), 7,
                            8, -9, 10, 11, 12, 13);
     }},
    {"glAsyncCopyImageSubDataNVX", "GL_NVX_gpu_multicast2", recorderOf(glAsyncCopyImageSubDataNVX),
     [] {
       return passesThrough(glAsyncCopyImageSubDataNVX, 2, semaphores, values, 3u, GLbitfield(0xf0f0f0f0), 4u,
                            GLenum(GL_TEXTURE_2D), -5, 6, -7, 8, 9u, GLenum(GL_TEXTURE_2D_ARRAY), 10, -11, 12, -13,
                            14, 15, 16, 1, semaphores + 1, values + 1);
     }},
    {"glTangent3bEXT", "GL_EXT_coordinate_frame", recorderOf(glTangent3bEXT),
     [] { return passesThrough(glTangent3bEXT, GLbyte(-128), GLbyte(127), GLbyte(-1)); }},
    {"glVertex4hNV", "GL_NV_half_float", recorderOf(glVertex4hNV),
     [] {
       return passesThrough(glVertex4hNV, GLhalfNV(0xffff), GLhalfNV(0x8001), GLhalfNV(0x3c00), GLhalfNV(0x7bff));
     }},
    {"glSampleMaskSGIS", "GL_SGIS_multisample", recorderOf(glSampleMaskSGIS),
     [] { return passesThrough(glSampleMaskSGIS, -0.75f, GLboolean(GL_TRUE)); }},
    {"glUniform4i64ARB", "GL_ARB_gpu_shader_int64", recorderOf(glUniform4i64ARB),
     [] {
       // The extremes of the range show a cut to 32 bits: INT64_MIN would arrive as 0.
       return passesThrough(glUniform4i64ARB, -2, GLint64(INT64_MIN), GLint64(-1), GLint64(0x123456789abcdefll),
                            GLint64(INT64_MAX));
     }},
    {"glGetVkProcAddrNV", "GL_NV_draw_vulkan_image", recorderOf(glGetVkProcAddrNV),
     [] { return passesThrough(glGetVkProcAddrNV, static_cast<const GLchar *>("vkQueueSubmit")); }},
    {"wglAllocateMemoryNV", "WGL_NV_vertex_array_range", recorderOf(wglAllocateMemoryNV),
     [] { return passesThrough(wglAllocateMemoryNV, GLsizei(1 << 30), 0.0f, 0.5f, 1.0f); }},
  };
  for (const Case &c : cases) {
    auto child = runInChild([&c] {
      useFakeDriver({c.extension});
      g_FakeName = c.entry;
      g_FakeProc = c.fake;
      // The call is evaluated before fprintf writes, so the stub's lines come first and "intact"
      // last.
      std::fprintf(stderr, "%s\n", c.call() ? "intact" : "changed");
    });
    EXPECT_EQ(child.status, 0) << c.entry;
    EXPECT_EQ(child.errors, stubLines(c.extension, c.entry) + okLine(c.extension) + "intact\n") << c.entry;
  }
  // A function-pointer result survives as well when it designates a function.
  auto child = runInChild([] {
    useFakeDriver({"GL_NV_draw_vulkan_image"});
    g_FakeName = "glGetVkProcAddrNV";
    g_FakeProc = reinterpret_cast<glimtProc>(+[](const GLchar *) -> GLVULKANPROCNV { return &vulkanFunction; });
    std::fprintf(stderr, "%d\n", int(glGetVkProcAddrNV("vkQueueSubmit") == &vulkanFunction));
  });
  EXPECT_EQ(child.errors, stubLines("GL_NV_draw_vulkan_image", "glGetVkProcAddrNV") +
                            okLine("GL_NV_draw_vulkan_image") + "1\n");
}

TEST(GlimtStub, WithoutCurrentContextNothingReportsSuccess)
{
  struct Case
  {
    const char *extension;
    std::function<void()> call;
  };
  const Case cases[] = {
    {"GL_VERSION_1_5", [] { glGenBuffers(1, nullptr); }},
    {"GL_EXT_compiled_vertex_array", [] { glLockArraysEXT(0, 1); }},
    {"GL_ARB_draw_buffers", [] { glDrawBuffersARB(0, nullptr); }},
    {"WGL_EXT_swap_control", [] { wglSwapIntervalEXT(1); }},
  };
  for (const Case &c : cases) {
    auto child = runInChild(c.call);
    EXPECT_EQ(child.status, 255) << c.extension;
    EXPECT_EQ(child.errors.find("[ OK ]"), std::string::npos) << child.errors;
    EXPECT_TRUE(child.errors.ends_with(failLines(c.extension))) << child.errors;
  }
}

TEST(GlimtStub, FailurePaths)
{
  struct Case
  {
    const char *what;
    std::function<void()> setUp; // before the mark "--"
    std::function<void()> call;
    std::string expected; // everything after the mark
  };
  const Case cases[] = {
    {"an extension that is not advertised although the driver has all its entry points",
     [] { useFakeDriver({"GL_ARB_sync"}); }, [] { glLockArraysEXT(0, 1); },
     stubLines("GL_EXT_compiled_vertex_array", "glLockArraysEXT") + failLines("GL_EXT_compiled_vertex_array")},
    {"an undeclared extension that is not advertised and lacks two entry points",
     [] { useFakeDriver({"GL_ARB_sync"}, {"glPushGroupMarkerEXT", "glPopGroupMarkerEXT"}); },
     [] { glInsertEventMarkerEXT(0, "mark"); },
     stubLines("GL_EXT_debug_marker", "glInsertEventMarkerEXT") +
       "       WARNING - GL_EXT_debug_marker - glPushGroupMarkerEXT not in this driver !\n"
       "       WARNING - GL_EXT_debug_marker - glPopGroupMarkerEXT not in this driver !\n" +
       failLines("GL_EXT_debug_marker")},
    {"a WGL extension lacking an entry point, which stops its load",
     [] {
       useFakeDriver({}, {"wglSaveBufferRegionARB"});
       // The failed load ends the process, so the count can only be printed by an exit handler.
       // wglRestoreBufferRegionARB comes after the missing entry in load order; 0 shows that the
       // load stopped there.
       std::atexit([] { std::fprintf(stderr, "restore fetched %d\n", g_Lookups["wglRestoreBufferRegionARB"]); });
     },
     [] { wglCreateBufferRegionARB(nullptr, 0, 0); },
     stubLines("WGL_ARB_buffer_region", "wglCreateBufferRegionARB") + failLines("WGL_ARB_buffer_region") +
       "restore fetched 0\n"},
    {"a declared extension whose load failed at start-up, which is not loaded again",
     [] {
       if (!glTest::makeContextCurrent())
         _exit(3);
       // glimtInit() works on the real context here, and only the name in g_Missing is withheld.
       // The resolver has to be in place before glimtInit(), which does the one fetch that the
       // handler reports.
       g_FallBackToPlatform = true;
       glimt::setProcResolver(&fakeResolver);
       g_Missing = {"glDrawArraysInstancedARB"};
       glimtInit();
       std::atexit([] { std::fprintf(stderr, "fetched %d\n", g_Lookups["glDrawArraysInstancedARB"]); });
     },
     [] { glDrawElementsInstancedARB(GL_POINTS, 0, GL_UNSIGNED_INT, nullptr, 1); },
     stubLines("GL_ARB_draw_instanced", "glDrawElementsInstancedARB") + failLines("GL_ARB_draw_instanced") +
       "fetched 1\n"},
    {"an extension accepted in developer mode whose entry point is still at its stub",
     [] {
       if (!glTest::makeContextCurrent())
         _exit(3);
       g_FallBackToPlatform = true;
       glimt::setProcResolver(&fakeResolver);
       g_Missing = {"glSetFenceNV"};
       // Declared as not required, yet the failure line says "(required)": the stub's own plugin
       // is required and passes that on to the root it links to.
       glimt::declarePlugin(new glimt::glimtPlugin_GL_NV_fence(false), "GL_NV_fence");
       // Developer mode accepts the extension with glSetFenceNV missing, so its pointer stays at
       // the stub. Forwarding through it would enter the stub again; the call has to end in the
       // failure lines instead.
       glimt::init(glimt::DeveloperMode, nullptr);
     },
     [] { glSetFenceNV(1, GL_ALL_COMPLETED_NV); },
     stubLines("GL_NV_fence", "glSetFenceNV") + failLines("GL_NV_fence")},
    {"an exception out of the load, then a second call of the same stub",
     [] { useFakeDriver({}); },
     [] {
       // The first fetch throws, and the exception passes through the stub to its caller. The
       // second call finds a working resolver but fails all the same: a load that broke off is not
       // tried again.
       g_ResolverThrows = true;
       try {
         glBlendColor(0, 0, 0, 0);
       } catch (const std::runtime_error &e) {
         std::fprintf(stderr, "caught %s\n", e.what());
       }
       g_ResolverThrows = false;
       glBlendColor(0, 0, 0, 0);
     },
     stubLines("GL_VERSION_1_4", "glBlendColor") + "caught driver gone\n" + stubLines("GL_VERSION_1_4", "glBlendColor") +
       failLines("GL_VERSION_1_4")},
  };
  for (const Case &c : cases) {
    auto child = runInChild([&c] {
      c.setUp();
      std::fprintf(stderr, "--\n");
      c.call();
    });
    ASSERT_NE(child.status, 3) << "no headless OpenGL context";
    EXPECT_EQ(child.status, 255) << c.what;
    size_t mark = child.errors.find("--\n");
    ASSERT_NE(mark, std::string::npos) << c.what << "\n" << child.errors;
    EXPECT_EQ(child.errors.substr(mark + 3), c.expected) << c.what;
  }
}

TEST(GlimtStub, SecondRunOfAStubWhoseAddressWasKept)
{
  auto child = runInChild([] {
    useFakeDriver({});
    g_FakeName = "glBlendColor";
    g_FakeProc = recorderOf(glBlendColor);
    // Copied before the first call, because the load overwrites glBlendColor with the driver's
    // function; only the copy leads into the stub again.
    glimtPFN_glBlendColor stub = glBlendColor;
    stub(1, 2, 3, 4);
    void *plugin = glimtPluginSlot_glBlendColor;
    // The second run finds its plugin in the slot, prints both lines again and forwards, without a
    // new load: glBlendFuncSeparate, of the same version, is fetched once.
    stub(5, 6, 7, 8);
    std::fprintf(stderr, "%d calls, last %s, same plugin %d, loaded once %d\n", g_FakeCalls, g_Record.c_str(),
                 int(plugin == glimtPluginSlot_glBlendColor), int(g_Lookups["glBlendFuncSeparate"] == 1));
  });
  EXPECT_EQ(child.status, 0);
  std::string twice = stubLines("GL_VERSION_1_4", "glBlendColor") + okLine("GL_VERSION_1_4");
  // In "%a" form 5 is 0x1.4p+2 (1.25 times 4) and 8 is 0x1p+3. The space before the comma is the
  // one describe() puts after each value.
  EXPECT_EQ(child.errors, twice + twice + "2 calls, last 0x1.4p+2 0x1.8p+2 0x1.cp+2 0x1p+3 , same plugin 1, loaded once 1\n");
}

TEST(GlimtStub, TwoStubsOfOneExtensionEachHaveTheirOwnSlot)
{
  auto child = runInChild([] {
    useFakeDriver({});
    // Both addresses are saved first: the load started by glFenceSync replaces the pointer
    // glDeleteSync as well, and its stub would not run.
    glimtPFN_glFenceSync fence = glFenceSync;
    glimtPFN_glDeleteSync remove = glDeleteSync;
    fence(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    remove(nullptr);
    auto *first = static_cast<glimt::glimtPlugin *>(glimtPluginSlot_glFenceSync);
    auto *second = static_cast<glimt::glimtPlugin *>(glimtPluginSlot_glDeleteSync);
    // Each stub has made a plugin of its own, but the second is linked to the first and takes over
    // its result, so the version is loaded once.
    std::fprintf(stderr, "root %d, linked %d, both required %d, loaded once %d, other slots empty %d\n",
                 int(glimt::findPlugin("GL_VERSION_3_2") == first), int(second->linkedRoot() == first),
                 int(first->isRequired() && second->isRequired()), int(g_Lookups["glDrawElementsBaseVertex"] == 1),
                 int(glimtPluginSlot_glClientWaitSync == nullptr));
  });
  EXPECT_EQ(child.status, 0);
  EXPECT_EQ(child.errors, stubLines("GL_VERSION_3_2", "glFenceSync") + okLine("GL_VERSION_3_2") +
                            stubLines("GL_VERSION_3_2", "glDeleteSync") + okLine("GL_VERSION_3_2") +
                            "root 1, linked 1, both required 1, loaded once 1, other slots empty 1\n");
}

TEST(GlimtStub, AllocationFailureWhileRegisteringLeavesNoTrace)
{
  auto child = runInChild([] {
    // The sets and strings are filled before the countdown is armed; their own allocations would
    // use it up.
    useFakeDriver({"GL_SGIS_multisample"});
    g_FakeName = "glSampleMaskSGIS";
    g_FakeProc = recorderOf(glSampleMaskSGIS);
    // The plugin is allocated; the registry's record of it is not.
    g_AllocationsBeforeFailure = 1;
    try {
      glSampleMaskSGIS(0.5f, GL_TRUE);
    } catch (const std::bad_alloc &) {
      // Nothing half-done remains: the slot is empty, the name unknown, the plugin deleted and no
      // entry fetched. A slot still filled would lead the next call to a deleted plugin.
      std::fprintf(stderr, "caught, slot empty %d, registered %d, plugin freed %d, loaded %d\n",
                   int(glimtPluginSlot_glSampleMaskSGIS == nullptr), int(glimt::findPlugin("GL_SGIS_multisample") != nullptr),
                   int(g_FirstAllocationFreed), int(g_Lookups.count("glSampleMaskSGIS")));
    }
    glSampleMaskSGIS(0.5f, GL_TRUE);
    std::fprintf(stderr, "calls %d, registered %d\n", g_FakeCalls,
                 int(glimt::findPlugin("GL_SGIS_multisample") == glimtPluginSlot_glSampleMaskSGIS));
  });
  EXPECT_EQ(child.status, 0);
  std::string loading = stubLines("GL_SGIS_multisample", "glSampleMaskSGIS");
  EXPECT_EQ(child.errors, loading + "caught, slot empty 1, registered 0, plugin freed 1, loaded 0\n" + loading +
                            okLine("GL_SGIS_multisample") + "calls 1, registered 1\n");
}

TEST(GlimtStub, NothingInTheSystemCallsWglEntryPoints)
{
  // No wgl entry point resolves here: a call through one ends the process.
  const std::regex call(R"(\bwgl[A-Z]\w*\s*\()");
  // The pattern wants a parenthesis after the name, so "wglSwapIntervalEXT(1)" counts and a mere
  // mention does not. The plain search for "wgl" comes first and spares most lines the slower
  // regular expression.
  int scanned = glTest::forEachSourceFile(zzSourceDir, {"glimt"}, [&](const std::filesystem::path &path) {
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
      EXPECT_FALSE(line.find("wgl") != std::string::npos && std::regex_search(line, call))
        << path << ":" << number << ": " << line;
  });
  // With a wrong root directory no file would be read, and the test would pass without having
  // checked a line.
  EXPECT_GT(scanned, 0);
}
