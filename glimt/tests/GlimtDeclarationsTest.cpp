// The loader's own declarations stand for every declaration of the system.
// Declarations elsewhere sit in ordinary static libraries, where the linker
// drops the object of a binary that uses nothing else of it: each one must be
// repeated, with its flag, by the loader's always-linked list, so that every
// binary reports the same lines and checks the same required extensions.
#include "GLTestSupport.h"

#include "glimt/glimt.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

// The repository's root, defined by the test executable's generated source.
extern const char *const zzSourceDir;

TEST(GlimtDeclarations, EveryDeclarationOfTheSystemIsInEveryBinary)
{
  // This binary links the loader alone: what it registers is what every
  // binary registers.
  const std::regex declaration(R"(^\s*GLIMT_(LOAD|REQUIRE)\(\s*(\w+)\s*\)\s*;)");
  int declarations = 0;
  glTest::forEachSourceFile(zzSourceDir, {"glimt"}, [&](const std::filesystem::path &path) {
    // Test programs may declare what they like; only the system's code counts.
    for (const auto &part : path)
      if (part.string().rfind("tests", 0) == 0)
        return;
    std::ifstream in(path);
    std::string line;
    std::smatch m;
    for (int number = 1; std::getline(in, line); ++number) {
      if (line.find("GLIMT_") == std::string::npos || !std::regex_search(line, m, declaration))
        continue;
      ++declarations;
      const std::string name = m[2];
      const glimt::glimtPlugin *plugin = glimt::findPlugin(name.c_str());
      ASSERT_NE(plugin, nullptr) << path << ":" << number << ": " << name
                                 << " is missing from glimt/src/glimt/glimtDeclarations.cpp";
      if (m[1] == "REQUIRE") {
        EXPECT_TRUE(plugin->isRequired()) << path << ":" << number << ": " << name
                                          << " is required there but only loaded in glimtDeclarations.cpp";
      }
    }
  });
  // The GL helper classes declare their extensions too.
  EXPECT_GE(declarations, 19);
}
