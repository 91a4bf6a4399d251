// The catalogue: its data file against the sections of glext.h and wglext.h,
// and the compiled classes against the data file.
#include "glimt/glimtCatalogue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace {

// Two small line parsers turn the catalogue file and the Khronos headers into maps from a class or
// section name to its entry points. The tests then compare three views pairwise: fixed totals
// against the file, the file against the headers, and the compiled g_Classes table against the
// file. The last comparison also needs the file's line order, which a map loses, so
// readCatalogue() can hand it out separately. Entry points are compared as ordered lists, so a
// changed order fails just like a missing name.
struct Section
{
  std::string kind;
  std::vector<std::string> entries;
};

// The catalogue file: "<kind> <name>" lines, entry points indented below.
std::map<std::string, Section> readCatalogue(std::vector<std::string> *order = nullptr)
{
  std::map<std::string, Section> classes;
  std::ifstream in(GLIMT_CATALOGUE);
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream words(line);
    // An indented line belongs to the class named last, so the class line has to come first.
    if (line[0] == ' ') {
      std::string entry;
      words >> entry;
      classes[current].entries.push_back(entry);
    } else {
      std::string kind;
      words >> kind >> current;
      // Indexing creates the class even when no entry points follow it.
      classes[current].kind = kind;
      if (order)
        order->push_back(current);
    }
  }
  return classes;
}

// The "#ifndef GL_x ... #endif /* GL_x */" sections of a Khronos header, with
// the functions their prototypes declare, in order.
std::map<std::string, std::vector<std::string>> readSections(const std::string &path, std::string *version)
{
  std::map<std::string, std::vector<std::string>> sections;
  std::ifstream in(path);
  std::string line, current;
  while (std::getline(in, line)) {
    // The prefix is 25 characters long, so the rest of the line is the version.
    if (line.rfind("#define GL_GLEXT_VERSION ", 0) == 0)
      *version = line.substr(25);
    if (current.empty()) {
      if (line.rfind("#ifndef GL_", 0) == 0 || line.rfind("#ifndef WGL_", 0) == 0) {
        current = line.substr(8);
        // Creates an empty list, so that a section without prototypes is still recorded.
        sections[current];
      }
      continue;
    }
    // Only the #endif that repeats the section's name closes it; those of conditionals nested
    // inside do not.
    if (line == "#endif /* " + current + " */") {
      current.clear();
      continue;
    }
    // Function-pointer typedefs can contain the same calling-convention words and would be taken
    // for prototypes.
    if (line.rfind("typedef", 0) == 0)
      continue;
    size_t call = line.find("APIENTRY ");
    size_t skip = 9;
    if (call == std::string::npos) {
      call = line.find("WINAPI ");
      skip = 7;
    }
    if (call == std::string::npos)
      continue;
    // In "GLAPI void APIENTRY glFoo (GLenum a);" the name starts 9 characters after the match and
    // runs to the next blank, which gives glFoo.
    size_t nameStart = call + skip;
    sections[current].push_back(line.substr(nameStart, line.find(' ', nameStart) - nameStart));
  }
  return sections;
}

} // namespace

TEST(GlimtCatalogue, HasTheKnownClassesAndEntryPoints)
{
  std::map<std::string, int> kinds;
  std::map<std::string, unsigned> entriesOfKind;
  unsigned entries = 0;
  for (const auto &[name, section] : readCatalogue()) {
    ++kinds[section.kind];
    entriesOfKind[section.kind] += unsigned(section.entries.size());
    entries += unsigned(section.entries.size());
  }
  // No wgl entry point resolves here: 119 stubs that end the process.
  EXPECT_EQ(entriesOfKind["wgl"], 119u);
  EXPECT_EQ(entriesOfKind["adv"], 0u);
  EXPECT_EQ(kinds["gl"], 252);
  EXPECT_EQ(kinds["adv"], 14);
  EXPECT_EQ(kinds["core"], 17);
  EXPECT_EQ(kinds["wgl"], 31);
  EXPECT_EQ(entries, 2755u);
}

TEST(GlimtCatalogue, EqualsTheSectionsOfTheKhronosHeaders)
{
  std::string version, unused;
  auto sections = readSections(std::string(GLIMT_HEADER_DIR) + "/GL/glext.h", &version);
  auto wgl = readSections(std::string(GLIMT_HEADER_DIR) + "/GL/wglext.h", &unused);
  sections.insert(wgl.begin(), wgl.end());
  auto classes = readCatalogue();

  unsigned withPrototypes = 0;
  for (const auto &[name, entries] : sections) {
    withPrototypes += !entries.empty();
    auto found = classes.find(name);
    // Headers newer than the catalogue may add sections; the catalogue's own stay.
    if (version != "20221008" && found == classes.end())
      continue;
    if (entries.empty()) {
      // A section without prototypes may be absent from the catalogue; if listed, it must be
      // advertise-only.
      if (found != classes.end()) {
        EXPECT_EQ(found->second.kind, "adv") << name;
      }
      continue;
    }
    ASSERT_NE(found, classes.end()) << name;
    EXPECT_EQ(found->second.entries, entries) << name;
  }
  // The reverse direction: a class that no header section backs fails for any header version.
  for (const auto &[name, section] : classes)
    EXPECT_TRUE(sections.count(name)) << name;
  if (version == "20221008") {
    EXPECT_EQ(sections.size(), 690u);
    // All classes but the 14 advertise-only ones have prototypes: 252 + 17 + 31 = 300.
    EXPECT_EQ(withPrototypes, 300u);
  }
}

TEST(GlimtCatalogue, CompiledClassesFollowTheDataFile)
{
  using namespace glimt::detail;
  std::vector<std::string> order;
  auto classes = readCatalogue(&order);
  ASSERT_EQ(g_NumClasses, order.size());
  // Indexed by info.kind, so the order has to follow the values of the GLIMT_KIND constants.
  const char *kindNames[] = {"gl", "adv", "core", "wgl"};
  for (unsigned c = 0; c < g_NumClasses; ++c) {
    const ClassInfo &info = g_Classes[c];
    ASSERT_EQ(order[c], info.name);
    if (c > 0) {
      // findClass() is a binary search with strcmp, so names must rise strictly in byte order; a
      // duplicate fails here too.
      EXPECT_LT(std::string(g_Classes[c - 1].name), info.name);
    }
    const Section &section = classes[info.name];
    EXPECT_EQ(section.kind, kindNames[info.kind]) << info.name;
    ASSERT_EQ(section.entries.size(), info.numEntries) << info.name;
    for (unsigned e = 0; e < info.numEntries; ++e)
      EXPECT_EQ(section.entries[e], info.entries[e].name);
    EXPECT_EQ(findClass(info.name), &info);
    // The plugin comes straight from the factory, still unnamed and unregistered, so the test can
    // delete it.
    glimt::glimtPlugin *plugin = info.makePlugin();
    EXPECT_TRUE(plugin->isRequired());
    EXPECT_STREQ(plugin->name(), "[unknown]");
    delete plugin;
  }
  EXPECT_EQ(findClass("GL_NOT_an_extension"), nullptr);
}

TEST(GlimtCatalogue, WindowsTypesOfTheWglPrototypesHaveTheirWin32Widths)
{
  // These checks run at compile time: a wrong width stops the build, and the test body has nothing
  // left to do.
  static_assert(sizeof(glimtBOOL) == 4 && sizeof(glimtINT) == 4 && sizeof(glimtINT32) == 4);
  static_assert(sizeof(glimtINT64) == 8 && sizeof(glimtUINT) == 4 && sizeof(glimtUSHORT) == 2);
  static_assert(sizeof(glimtDWORD) == 4 && sizeof(glimtFLOAT) == 4 && sizeof(glimtCOLORREF) == 4);
  static_assert(sizeof(glimtHANDLE) == sizeof(void *) && sizeof(glimtHDC) == sizeof(void *) &&
                sizeof(glimtHGLRC) == sizeof(void *) && sizeof(glimtHPBUFFERARB) == sizeof(void *) &&
                sizeof(glimtPROC) == sizeof(void *) && sizeof(glimtLPVOID) == sizeof(void *));
  // The structures as Win32 lays them out.
  static_assert(sizeof(glimtRECT) == 16);
  static_assert(sizeof(glimtGPU_DEVICE) == 184);
  static_assert(sizeof(glimtPIXELFORMATDESCRIPTOR) == 40);
  static_assert(sizeof(glimtLAYERPLANEDESCRIPTOR) == 32);
  static_assert(sizeof(glimtGLYPHMETRICSFLOAT) == 24);
  SUCCEED();
}
