// What a Script keeps for its scene functions and its node: node lines, tracked
// and loaded files, reloading, node errors, copies and the run log.
#include "ScriptTestHelpers.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

namespace {

// Moves the file's last-write time so that a change is seen whatever the
// clock's resolution.
void touch(const std::string &path, int seconds)
{
  // The shift starts from the file's own time, not from the present, so the new time differs even
  // for a file written a moment ago.
  auto t = std::filesystem::last_write_time(path);
  std::filesystem::last_write_time(path, t + std::chrono::seconds(seconds));
}

} // namespace

TEST_F(ScriptTest, NodeLinesKeepTheFirstRecord)
{
  // The script is built but not run, so the only node lines are those the test sets itself.
  script = std::make_unique<Script>(writeFile("emit(sphere(1),0)"), host);
  CSGTree::Holder a(new CSGTree());
  CSGTree::Holder b(new CSGTree());
  EXPECT_EQ(script->nodeLine(a), -1);
  script->setNodeLine(a, 4);
  script->setNodeLine(a, 9);
  EXPECT_EQ(script->nodeLine(a), 4);
  EXPECT_EQ(script->nodeLine(b), -1);
  script->recordNodeLine(b);
  EXPECT_EQ(script->nodeLine(b), -1); // no run yet: the current line is -1
  script->registerClone(b, a);
  // Clones are filed under the first argument's id and repeats are kept, so registering the same
  // pair twice gives two entries.
  script->registerClone(b, a);
  EXPECT_EQ(script->clones().at(b->uniqueId()).size(), 2u);
}

TEST_F(ScriptTest, NodeErrorMarksTheScriptFailedAtTheNodesLine)
{
  ASSERT_FALSE(runScript("x = 1\ns = sphere(1)\nemit(s, 0)\n")) << err;
  const CSGTree::Holder &node = script->emittedShapes().at(0)[0];
  ::testing::internal::CaptureStderr();
  // The message goes to stderr exactly as passed, with no prefix or line break, and also becomes
  // the script's error.
  script->reportNodeError(node, "shader failed");
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(script->hasErrors());
  EXPECT_EQ(script->errorLine(), 2);
  EXPECT_EQ(script->errorMessage(), "shader failed");
  EXPECT_EQ(err, "shader failed");
  EXPECT_NE(script->root()->typeTag(), "<empty>"); // the root stays
}

TEST_F(ScriptTest, TrackedFilesAndReloading)
{
  script = std::make_unique<Script>(writeFile("emit(sphere(1),0)"), host);
  EXPECT_TRUE(script->needsReload()); // never ran
  ASSERT_FALSE(rerun()) << err;
  EXPECT_EQ(script->trackedFiles().size(), 1u);

  // A file that doesn't exist is not added to the list.
  script->trackFile("no_such_file.txt");
  EXPECT_EQ(script->trackedFiles().count("no_such_file.txt"), 0u);
  const std::string extra = writeFile("data", ".txt");
  script->trackFile(extra);
  const uint64_t first = script->trackedFiles().at(extra);
  touch(extra, 5);
  // Tracking a file again must not take over its new time: the change made in between would then
  // go unnoticed by needsReload.
  script->trackFile(extra);
  EXPECT_EQ(script->trackedFiles().at(extra), first); // the first time is kept

  ::testing::internal::CaptureStderr();
  // The first call sees the newer time and takes it over, so the second finds nothing new. That is
  // why the message appears only once.
  EXPECT_TRUE(script->needsReload());
  EXPECT_FALSE(script->needsReload());
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[script] detected change in " + extra + "\n");
  EXPECT_EQ(script->tweaks().numClears(), 1);

  // A run rebuilds the list: only the script itself.
  ASSERT_FALSE(rerun()) << err;
  EXPECT_EQ(script->trackedFiles().count(extra), 0u);
}

TEST_F(ScriptTest, LoadedFileEntriesRefreshOnChange)
{
  script = std::make_unique<Script>(writeFile("emit(sphere(1),0)"), host);
  const std::string mesh = writeFile("mesh", ".stl");
  Script::LoadedFile &entry = script->loadedFileEntry(mesh);
  EXPECT_EQ(entry.path, mesh);
  EXPECT_NE(entry.time, 0u);
  // Writes through the returned reference into the script's own entry; the next lookup finds the
  // shape there as long as the file is unchanged.
  entry.shape = CSGTree::Holder(new CSGTree());
  EXPECT_FALSE(script->loadedFileEntry(mesh).shape.isNull());
  touch(mesh, 5);
  ::testing::internal::CaptureStderr();
  // The newer file time empties the cached shape and is recorded, so the second lookup stays
  // silent and still finds no shape.
  EXPECT_TRUE(script->loadedFileEntry(mesh).shape.isNull());
  EXPECT_TRUE(script->loadedFileEntry(mesh).shape.isNull());
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[script] detected change in " + mesh + "\n");
  // A missing file gets an entry as well, with time 0 to mark it.
  EXPECT_EQ(script->loadedFileEntry("missing.stl").time, 0u);
}

TEST_F(ScriptTest, CopiesShareFileHostAndClonedRoot)
{
  ASSERT_FALSE(runScript("emit(sphere(1),0)")) << err;
  // clone hands over a raw pointer that the caller owns.
  std::unique_ptr<Script> copy(script->clone());
  EXPECT_EQ(copy->fileName(), script->fileName());
  EXPECT_EQ(copy->folder(), script->folder());
  EXPECT_EQ(copy->trackedFiles(), script->trackedFiles());
  EXPECT_EQ(copy->host().raw(), host.raw());
  ASSERT_FALSE(copy->root().isNull());
  // The host is shared, but the root is a new node with the same text.
  EXPECT_NE(copy->root().raw(), script->root().raw());
  EXPECT_EQ(copy->root()->toString(), script->root()->toString());
  // A copy has no Lua state until it runs itself.
  EXPECT_EQ(copy->luaState(), nullptr);
  Script bare(*script, false);
  EXPECT_TRUE(bare.root().isNull());
}

TEST_F(ScriptTest, VersionLineOnlyInTheFirstRunOfTheProcess)
{
  // Whichever run came first in this process got it (this one when the test
  // runs alone, as under CTest); runs from now on never do.
  ASSERT_FALSE(runScript("emit(sphere(1),0)")) << err;
  for (const std::wstring &line : script->log()) {
    if (line.rfind(L"Korvan version ", 0) == 0) {
      // The build date and time: "Mmm dd yyyy hh:mm:ss", then a line break.
      EXPECT_TRUE(std::regex_match(line, std::wregex(L"Korvan version [A-Z][a-z]{2} [ 0-9]\\d \\d{4} "
                                                     L"\\d{2}:\\d{2}:\\d{2}\n")));
      // Compares addresses, so the line has to be the very first entry of the log and not just
      // equal to it.
      EXPECT_EQ(&line, &script->log().front());
    }
  }
  ASSERT_FALSE(rerun()) << err;
  for (const std::wstring &line : script->log()) {
    EXPECT_EQ(line.rfind(L"Korvan version ", 0), std::wstring::npos);
  }
}

TEST_F(ScriptTest, HookLinesComeFromEveryChunk)
{
  const std::string helper = writeFile("\n\n\nlocal t = 1\nemit(nil, 0)\n", "_inner.lua");
  EXPECT_TRUE(runScript("emit(sphere(1),0)\nlocal ok = pcall(dofile, '" + helper + "')\nprint(tostring(ok))\nemit(nil,0)\n"));
  EXPECT_EQ(script->errorLine(), 4);
  EXPECT_TRUE(printed("false"));
}

TEST(ScriptText, Utf8Decoding)
{
  std::wstring out;
  // For example, c3 a9 decodes to (3 << 6) + 0x29 = 0xe9.
  EXPECT_TRUE(Script::decodeUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", out));
  EXPECT_EQ(out, L"caf\u00e9 \u20ac \U0001F600");
  // In order: a lead byte with nothing after it, a two-byte sequence cut short, an overlong form
  // of '/', a surrogate, and a five-byte form.
  for (const char *bad : {"\xe9", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf8\x88\x80\x80\x80"}) {
    EXPECT_FALSE(Script::decodeUtf8(bad, out)) << bad;
  }
}

TEST_F(ScriptTest, CoroutinesFindTheirScript)
{
  // Both emits run on the coroutine's own lua_State, not the main one, and have to find the script
  // from there. The second resume returns the failure as a value; error with level 0 raises it
  // again without a position, so the message is unchanged and the line is 8, that of the error
  // call.
  EXPECT_TRUE(runScript("local co = coroutine.create(function()\n"
                        "  emit(sphere(1), 0)\n"
                        "  coroutine.yield()\n"
                        "  emit(nil, 0)\n"
                        "end)\n"
                        "assert(coroutine.resume(co))\n"
                        "local ok, e = coroutine.resume(co)\n"
                        "error(e, 0)\n"));
  EXPECT_EQ(script->errorMessage(), "[emit] nil shape");
  EXPECT_EQ(script->errorLine(), 8);
}

TEST_F(ScriptTest, ScriptWithoutHostFailsWithFatal)
{
  Script orphan(writeFile("emit(sphere(1),0)"), Script::HostRef());
  try {
    // Without a host the run throws instead of returning true as a failing script does, and no
    // state stays open.
    orphan.run();
    FAIL() << "no error";
  } catch (const Cadmo::Errors::Fatal &e) {
    EXPECT_EQ(std::string(e.message()).rfind("Invalid pointer !", 0), 0u) << e.message();
  }
  EXPECT_EQ(orphan.luaState(), nullptr);
}
