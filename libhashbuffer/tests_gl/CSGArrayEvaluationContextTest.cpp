// The evaluation context of the array processor: the code text it writes, the
// changes it notices, and the programs the processor rebuilds from it (N, the
// expression, no recompilation of an unchanged scene, a failed rebuild).
#include "ArrayCSGTestSupport.h"

#include "Cadmo/GLHelpers/GLException.h"

using namespace arrayTest;

namespace {

// Writes a text the compiler rejects while 'broken' is set.
struct BreakableContext : public CSGArrayEvaluationContext
{
  void generateCode(const CSGProcessingContext &context) override
  {
    CSGArrayEvaluationContext::generateCode(context);
    if (broken) {
      m_GeneratedCode = "return (;\n";
    }
  }
  bool broken = false;
};

Holder cube(float x0 = 0, float x1 = 10)
{
  return boxLeaf(box(x0, 0, 0, x1, 10, 10));
}

} // namespace

TEST(CSGArrayEvaluationContext, CodeListsBrushesFromTheHighestDown)
{
  CSGArrayEvaluationContext c;
  c.m_Expressions[0] = "E0";
  c.m_Expressions[2] = "E2";
  std::unique_ptr<CSGProcessingContext> unused(new CSGProcessingContext());
  c.generateCode(*unused);
  EXPECT_EQ(c.m_GeneratedCode, "int val = empty;\nval = (E2) ? 2 : val;\nval = (E0) ? 0 : val;\nreturn val;\n");
  c.clear();
  EXPECT_TRUE(c.m_Expressions.empty());
  EXPECT_FALSE(c.m_GeneratedCode.empty());
}

TEST(CSGArrayEvaluationContext, UpdateReportsCountAndExpressionChanges)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    start(p, makeUnion(makeBrush(cube(), 0), makeBrush(cube(20, 30), 2)));
    CSGArrayEvaluationContext c;
    EXPECT_TRUE(c.update(p.context()));
    EXPECT_EQ(c.numCSGIds(), int(p.context().m_NumCSGIds));
    ASSERT_EQ(c.m_Expressions.size(), 2u);
    EXPECT_EQ(c.m_Expressions[2], p.context().buildCSGExpression(2));
    c.generateCode(p.context());
    const std::string code = c.m_GeneratedCode;
    EXPECT_FALSE(c.update(p.context()));
    EXPECT_EQ(c.m_GeneratedCode, code);
    // Only the count differs.
    c.m_NumCSGIds += 1;
    EXPECT_TRUE(c.update(p.context()));
    EXPECT_FALSE(c.update(p.context()));
    // A brush that left the scene keeps its entry, rebuilt from the scene.
    p.setScene(makeBrush(cube(), 0));
    p.prepare();
    c.update(p.context());
    ASSERT_EQ(c.m_Expressions.size(), 2u);
    EXPECT_EQ(c.m_Expressions[2], p.context().buildCSGExpression(2));
  });
}

TEST(CSGArrayEvaluationContext, AfterClearASceneWithoutBrushesIsNoChange)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    start(p, cube());
    CSGArrayEvaluationContext c;
    EXPECT_TRUE(c.update(p.context()));
    c.clear();
    EXPECT_FALSE(c.update(p.context()));
  });
}

TEST(ArrayCSGProcessor, ProgramsCarryNAndTheExpression)
{
  GL_CHILD([] {
    // No CSG id and no brush: nothing changed, N stays 32.
    TestArrayProcessor p;
    start(p, makeUnion(std::vector<Holder>{}));
    EXPECT_EQ(p.m_RenderOpaque->Defines, "#define N 32\n");
    EXPECT_EQ(p.m_RenderBox->Defines, "#define N 32\n");

    TestArrayProcessor q;
    start(q, makeBrush(makeDifference({cube(), cube(5, 15)}), 0));
    const std::string defines = "#define N " + std::to_string(q.context().m_NumCSGIds) + "\n";
    for (auto *program : {q.m_RenderOpaque.get(), q.m_RenderTransparent.get(), q.m_RenderBox.get()}) {
      EXPECT_EQ(program->Defines, defines);
      EXPECT_EQ(program->EvaluationCode, q.m_EvaluationContext->m_GeneratedCode);
      EXPECT_TRUE(contains(program->EvaluationCode, q.context().buildCSGExpression(0)));
    }
    // An unchanged scene recompiles nothing.
    const unsigned ids[3] = {q.m_RenderOpaque->shader().glId(), q.m_RenderTransparent->shader().glId(),
                             q.m_RenderBox->shader().glId()};
    q.prepare();
    EXPECT_TRUE(q.rebuildRenderProgram());
    EXPECT_EQ(q.m_RenderOpaque->shader().glId(), ids[0]);
    EXPECT_EQ(q.m_RenderTransparent->shader().glId(), ids[1]);
    EXPECT_EQ(q.m_RenderBox->shader().glId(), ids[2]);
    // The CSG ids drop to 0: N 1.
    q.setScene(makeUnion(std::vector<Holder>{}));
    q.prepare();
    EXPECT_EQ(q.context().m_NumCSGIds, 0u);
    EXPECT_EQ(q.m_RenderOpaque->Defines, "#define N 1\n");
    EXPECT_EQ(q.m_RenderTransparent->Defines, "#define N 1\n");
    EXPECT_EQ(q.m_RenderBox->Defines, "#define N 1\n");
    // The cache empties on reset: the next prepare rebuilds.
    q.resetEvaluation();
    EXPECT_TRUE(q.m_EvaluationContext->m_Expressions.empty());
  });
}

TEST(ArrayCSGProcessor, FailedRebuildKeepsProgramsAndRetries)
{
  GL_CHILD([] {
    TestArrayProcessor p;
    BreakableContext *ctx = new BreakableContext();
    p.m_EvaluationContext.reset(ctx);
    start(p, makeBrush(cube(), 0));
    const unsigned before = p.m_RenderOpaque->shader().glId();
    ASSERT_NE(before, 0u);
    ctx->broken = true;
    p.setScene(makeBrush(makeDifference({cube(), cube(5, 15)}), 0));
    EXPECT_THROW(p.prepare(), Cadmo::GLHelpers::GLException);
    EXPECT_EQ(p.m_RenderOpaque->shader().glId(), before);
    EXPECT_TRUE(p.m_EvaluationContext->m_Expressions.empty());
    // The old program still draws a frame.
    p.setViewMatrices(camera());
    EXPECT_TRUE(p.renderView(false));
    // The next prepare tries again.
    ctx->broken = false;
    p.prepare();
    EXPECT_NE(p.m_RenderOpaque->shader().glId(), before);
    EXPECT_TRUE(contains(p.m_RenderOpaque->EvaluationCode, p.context().buildCSGExpression(0)));
  });
}
