// The script node: its Script and one child (the Script's root holder), its
// texts, and the copy of the tree visitors, which gives the copy a Script of
// its own.
#include "ScriptTestHelpers.h"

#include "CSGTreeVisitor.h"
#include "engine.h"

#include "Cadmo/Errors/Fatal.h"

TEST_F(ScriptTest, ScriptNodeChildIsTheScriptsRoot)
{
  CSGTree_script *node = new CSGTree_script("scene.lua", host);
  CSGTree::Holder holder(node);
  EXPECT_EQ(node->typeTag(), "<script>");
  EXPECT_FALSE(node->isPrimitive());
  EXPECT_EQ(node->getNumChildren(), 1);
  // Not run yet: an empty child, and no text or box of it.
  EXPECT_TRUE(node->getChild(0).isNull());
  EXPECT_EQ(&node->getChild(0), &node->script().root());
  EXPECT_EQ(&node->getChild(1), &CSGTree::emptyHolder());
  EXPECT_THROW(node->toString(), Cadmo::Errors::Fatal);
  EXPECT_THROW(node->bbox(), Cadmo::Errors::Fatal);
  EXPECT_THROW(delete node->clone(), Cadmo::Errors::Fatal);
  std::vector<CSGTree::Holder> children;
  node->collectChildren(children);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_TRUE(children[0].isNull());

  // Assigning through getChild sets the Script's root.
  node->getChild(0) = makeSphere(1.0f);
  EXPECT_EQ(node->script().root().raw(), node->getChild(0).raw());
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
  EXPECT_NE(c->getChild(0).raw(), node->getChild(0).raw());
  EXPECT_EQ(treeToString(copy), treeToString(holder));

  CSGTree::Holder own(node->clone());
  CSGTree_script *o = dynamic_cast<CSGTree_script *>(own.raw());
  ASSERT_NE(o, nullptr);
  EXPECT_NE(&o->script(), &node->script());
  EXPECT_EQ(o->transform(), node->transform());
  EXPECT_EQ(o->toString(), node->toString());
}
