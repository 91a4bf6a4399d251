// The script node: its Script and one child (the Script's root holder), its
// texts, and the copy of the tree visitors, which gives the copy a Script of
// its own.
#include "ScriptTestHelpers.h"

#include "CSGTreeVisitor.h"
#include "engine.h"

#include "Cadmo/Errors/Fatal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

// Drives script nodes through their whole life: a child set by hand, copying, running a file,
// failing, and noticing changed files. Each test puts a new node in a Holder and keeps the raw
// pointer for the calls a Holder does not offer. The first two tests assign a shape through
// getChild(0), so no script has to run; the later ones write a real file and call reload(), which
// runs the node's Script and fills the same child. needsReload() is asked before and after, and
// its answers depend on the files recorded by the last run.
TEST_F(ScriptTest, ScriptNodeChildIsTheScriptsRoot)
{
  CSGTree_script *node = new CSGTree_script("scene.lua", host);
  CSGTree::Holder holder(node);
  EXPECT_EQ(node->typeTag(), "<script>");
  EXPECT_FALSE(node->isPrimitive());
  EXPECT_EQ(node->getNumChildren(), 1);
  // Not run yet: an empty child, and no text or box of it.
  EXPECT_TRUE(node->getChild(0).isNull());
  // Addresses are compared, not contents: getChild(0) must return the Script's own holder, or the
  // assignment further down would change a copy.
  EXPECT_EQ(&node->getChild(0), &node->script().root());
  EXPECT_EQ(&node->getChild(1), &CSGTree::emptyHolder());
  EXPECT_THROW(node->toString(), Cadmo::Errors::Fatal);
  EXPECT_THROW(node->bbox(), Cadmo::Errors::Fatal);
  // The delete matters when clone() returns instead of throwing: the test then fails without
  // leaking the copy.
  EXPECT_THROW(delete node->clone(), Cadmo::Errors::Fatal);
  std::vector<CSGTree::Holder> children;
  // The null child is collected too, so the list has one entry although there is no shape in it.
  node->collectChildren(children);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_TRUE(children[0].isNull());

  // Assigning through getChild sets the Script's root.
  node->getChild(0) = makeSphere(1.0f);
  EXPECT_EQ(node->script().root().raw(), node->getChild(0).raw());
  // The text shows 0.5 for a sphere made with 1.0f, while the box below reaches 1.0: the printed
  // number is not the argument.
  EXPECT_EQ(node->toString(), "<script:scene.lua>(sphere,0.5)");
  EXPECT_EQ(treeToString(holder), "<script:scene.lua>(sphere,0.5)");
  EXPECT_FLOAT_EQ(node->bbox().maxs[0], 1.0f);

  EXPECT_FALSE(node->hasErrors());
  node->script().setHasErrors(true);
  EXPECT_TRUE(node->hasErrors());
}

TEST_F(ScriptTest, CopiedScriptNodeHasAScriptOfItsOwn)
{
  CSGTree_script *node = new CSGTree_script("scene.lua", host);
  CSGTree::Holder holder(node);
  node->getChild(0) = makeSphere(2.0f);
  node->setTransform(Cadmo::Math::translationMatrix(Cadmo::Math::v3f(1, 2, 3)));

  CSGTree::Holder copy(cloneTree(holder));
  CSGTree_script *c = dynamic_cast<CSGTree_script *>(copy.raw());
  ASSERT_NE(c, nullptr);
  EXPECT_NE(&c->script(), &node->script());
  EXPECT_EQ(c->fileName(), "scene.lua");
  EXPECT_EQ(c->transform(), node->transform());
  ASSERT_FALSE(c->getChild(0).isNull());
  // The child is copied as well, not shared: different objects whose texts are equal.
  EXPECT_NE(c->getChild(0).raw(), node->getChild(0).raw());
  EXPECT_EQ(treeToString(copy), treeToString(holder));

  // clone() threw for a node with an empty child in the test above; here the child is set, so it
  // returns a full copy.
  CSGTree::Holder own(node->clone());
  CSGTree_script *o = dynamic_cast<CSGTree_script *>(own.raw());
  ASSERT_NE(o, nullptr);
  EXPECT_NE(&o->script(), &node->script());
  EXPECT_EQ(o->transform(), node->transform());
  EXPECT_EQ(o->toString(), node->toString());
}

namespace {

// Moves the file's last-write time by 'seconds' without changing its text.
void touchFile(const std::string &path, int seconds)
{
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // utimensat sets both times at once, so the access time read by stat is handed back unchanged
  // and the modification time alone moves. Shifting by whole seconds makes the change visible
  // without waiting for the clock.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += seconds;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

} // namespace

TEST_F(ScriptTest, ReloadRunsTheScriptAndReplacesTheChild)
{
  const std::string file = writeFile("emit(cube(v(1,1,1,0)),0)\n");
  CSGTree_script *node = new CSGTree_script(file, host);
  CSGTree::Holder holder(node);
  // The tree text works before the first run too.
  EXPECT_EQ(treeToString(holder), "<script:" + file + ">()");
  EXPECT_TRUE(node->needsReload());
  EXPECT_TRUE(node->getChild(0).isNull());

  ::testing::internal::CaptureStderr();
  node->reload();
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[script] reloading " + file + "\n"), std::string::npos) << err;
  EXPECT_FALSE(node->hasErrors());
  EXPECT_EQ(treeToString(holder), "<script:" + file + ">(<brush>(<mesh: box,1.00>))");
  EXPECT_EQ(&node->getChild(1), &CSGTree::emptyHolder());
  EXPECT_FALSE(node->needsReload());

  // Children are reached through getChild only: the flat destruction and the
  // other whole-tree walks never enter the script's scene that way.
  int visited = 0;
  // getChild(0) holds a scene at this point, so a count of 0 shows that the walk skips it rather
  // than finding nothing.
  node->forEachChild([&](CSGTree::Holder &) { ++visited; });
  EXPECT_EQ(visited, 0);
}

TEST_F(ScriptTest, AFailedReloadLeavesAnEmptyChildWithErrors)
{
  // An empty file emits no shape, which counts as a failed run.
  const std::string file = writeFile("");
  CSGTree_script *node = new CSGTree_script(file, host);
  CSGTree::Holder holder(node);
  ::testing::internal::CaptureStderr();
  node->reload();
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error executing " + file), std::string::npos) << err;
  EXPECT_TRUE(node->hasErrors());
  // After a failed run the child is an empty node, not a null holder, so toString() returns a text
  // here instead of throwing as it does before the first run.
  EXPECT_EQ(node->toString(), "<script:" + file + ">(empty)");
}

TEST_F(ScriptTest, ChangesOfTrackedFilesTriggerOneReload)
{
  // writeFile names files after the running test, so the helper needs a suffix of its own; with
  // the default one the main script would overwrite it.
  const std::string helper = writeFile("emit(sphere(1),0)\n", "_helper.lua");
  // A file left by an aborted earlier run would make the dofile succeed and the script's assert
  // fail.
  std::remove("ScriptTest_gone.lua");
  const std::string file =
    writeFile("dofile('" + helper + "')\nlocal ok = pcall(dofile, 'ScriptTest_gone.lua')\nassert(not ok)\n");
  CSGTree_script *node = new CSGTree_script(file, host);
  CSGTree::Holder holder(node);
  ::testing::internal::CaptureStderr();
  node->reload();
  err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(node->hasErrors()) << err;
  EXPECT_FALSE(node->needsReload());

  // A file that was missing at the run is not tracked.
  std::ofstream("ScriptTest_gone.lua") << "x = 1\n";
  EXPECT_FALSE(node->needsReload());
  std::remove("ScriptTest_gone.lua");

  touchFile(helper, 5);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(node->needsReload());
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[script] detected change in " + helper + "\n"), std::string::npos) << err;
  // The call that reports a change also takes note of it: the second answer is false although no
  // reload() came in between.
  EXPECT_FALSE(node->needsReload());

  touchFile(file, 7);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(node->needsReload());
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[script] detected change in " + file + "\n"), std::string::npos) << err;
  EXPECT_FALSE(node->needsReload());
}

TEST_F(ScriptTest, ARerunOfACopiedNodeLeavesTheOriginalsChild)
{
  const std::string file = writeFile("emit(sphere(1),0)\n");
  CSGTree_script *node = new CSGTree_script(file, host);
  CSGTree::Holder holder(node);
  ::testing::internal::CaptureStderr();
  node->reload();
  CSGTree::Holder copy(cloneTree(holder));
  CSGTree_script *c = dynamic_cast<CSGTree_script *>(copy.raw());
  ASSERT_NE(c, nullptr);
  // Remembers the original's child by address, to tell an untouched child from an equal one built
  // anew.
  CSGTree *before = node->getChild(0).raw();
  c->reload();
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(c->hasErrors());
  EXPECT_EQ(node->getChild(0).raw(), before);
  EXPECT_NE(c->getChild(0).raw(), before);
  EXPECT_EQ(treeToString(copy), treeToString(holder));
}
