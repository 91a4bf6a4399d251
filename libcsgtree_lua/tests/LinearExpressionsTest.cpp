// Linear expressions: building, recording and printing equations, the
// least-squares solver, the operator errors and the lifetime of nodes, names
// and recorded equations across collections, kept states and several states.
#include "ScriptTestHelpers.h"

#include "LuaLinearExpressions.h"

#include <luabind/luabind.hpp>

namespace {

const char *const k_Emit = "emit(sphere(1),0)\n";

} // namespace

TEST_F(ScriptTest, SolvedVariablesAndTheTextOfEquations)
{
  ASSERT_FALSE(runScript(std::string("x = var('x')\n"
                                     "eqn(x == cst(2))\n"
                                     "solve()\n"
                                     "list_equations()\n"
                                     "assert(x.value == 2, tostring(x.value))\n") +
                         k_Emit))
    << err << script->errorMessage();
  EXPECT_NE(err.find("[lua] x == 2.000000\nx*1.000000 + -2 = 0\n"), std::string::npos) << err;

  struct Case
  {
    const char *body;
    const char *check;
  };
  const Case cases[] = {
    // Inconsistent: the least-squares solution.
    {"x = var('x') eqn(x == cst(1)) eqn(x == cst(3)) solve()", "math.abs(x.value - 2) < 1e-6"},
    {"p = var3('p') eqn(p == cst(1,2,3)) solve()", "tostring(p.value) == '(1,2,3,0)'"},
    // Two variables of one name are one unknown.
    {"a1 = var('a') a2 = var('a') eqn(a1 + a2 == cst(4)) solve()", "a1.value == 2 and a2.value == 2"},
    // Constants on either side of a product, differences, nesting.
    {"x = var('x') y = var('y') eqn(cst(2) * x == cst(6)) eqn(y * cst(3) - x == cst(9)) solve()",
     "math.abs(x.value - 3) < 1e-5 and math.abs(y.value - 4) < 1e-5"},
    {"x = var('x') eqn(cst(2) * (cst(3) * x) - (x - cst(1)) == cst(11)) solve()", "math.abs(x.value - 2) < 1e-5"},
    // Underdetermined: the unknown past the rank is 0.
    {"x = var('x') y = var('y') eqn(x + y == cst(2)) solve()",
     "math.abs(x.value + y.value - 2) < 1e-5 and (x.value == 0 or y.value == 0)"},
    // Variables hold 0 until solved; solve without equations does nothing.
    {"x = var('x') solve()", "x.value == 0"},
    // Only constants: nothing to solve.
    {"eqn(cst(1) == cst(2)) solve()", "true"},
    // Operator results carry no value, also after solve.
    {"x = var('x') eqn(x == cst(1)) solve() s = x + cst(1)", "s.value == 0"},
    {"e = VectorExpression()", "e.value == nil"},
    {"e = var('x') + var('y')", "e.value == 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_FALSE(runScript(std::string(c.body) + "\nassert(" + c.check + ")\n" + k_Emit))
      << err << script->errorMessage();
  }
}

TEST_F(ScriptTest, ExpressionErrorsAndComparisons)
{
  struct Case
  {
    const char *call;
    const char *message;
  };
  const Case cases[] = {
    {"x = var('x') y = x * x",
     "Equations have to be linear, products can only be of the form 'constant * variable'"},
    {"x = var('x') y = (cst(1) + cst(1)) * x",
     "Equations have to be linear, products can only be of the form 'constant * variable'"},
    {"y = cst(1) + cst(1,2,3)", "expression dimensions do not match!"},
    {"y = cst(1) - cst(1,2,3)", "expression dimensions do not match!"},
    {"eqn(var3('p') == var('x'))", "expression dimensions do not match!"},
    {"y = var('x') + nil", "[VectorExpression] nil operand"},
    {"y = var('x') * nil", "[VectorExpression] nil operand"},
    {"y = nil - var('x')", "[VectorExpression] nil operand"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(runScript(std::string(k_Emit) + c.call + "\n"));
    EXPECT_EQ(script->errorMessage(), c.message);
    EXPECT_EQ(script->errorLine(), 2);
  }

  // A number is no expression: the binding finds no overload.
  EXPECT_TRUE(runScript(std::string(k_Emit) + "y = var('x') + 2\n"));
  EXPECT_EQ(script->errorLine(), 2);
}

TEST_F(ScriptTest, ComparisonsRecordOnlyThroughTheOperator)
{
  // Comparing with a number or with itself never reaches the operator; ~= does.
  // Kept states, so that their equations can be looked at after the run.
  ASSERT_FALSE(runScript(std::string("enable_variable_cache = true\n"
                                     "x = var('x')\n"
                                     "assert((x == 2) == false)\n"
                                     "assert(x == x)\n") +
                         k_Emit))
    << err;
  ASSERT_TRUE(script->keepState());
  EXPECT_TRUE(recordedEquations(script->luaState()).empty());
  ASSERT_FALSE(runScript(std::string("enable_variable_cache = true\n"
                                     "x = var('x')\n"
                                     "assert((x ~= cst(1)) == false)\n") +
                         k_Emit))
    << err;
  ASSERT_EQ(recordedEquations(script->luaState()).size(), 1u);
  EXPECT_EQ(recordedEquations(script->luaState())[0].toString(), "x == 1.000000\nx*1.000000 + -1 = 0");

  // An equation made from Lua has no sides: its text is empty.
  ASSERT_FALSE(runScript(std::string("assert(Equation():toString() == '')\n") + k_Emit)) << err;
}

TEST_F(ScriptTest, NodesOutliveTheirExpressionsAndStatesKeepTheirOwnEquations)
{
  // The expressions that made the nodes are collected; the equations keep the
  // nodes and the variables their names.
  ASSERT_FALSE(runScript(std::string("do\n"
                                     "  local x = var('x')\n"
                                     "  local p = var3('p')\n"
                                     "  eqn(cst(2) * x + cst(1) == cst(7))\n"
                                     "  eqn(p - cst(1,1,1) == cst(0,1,2))\n"
                                     "end\n"
                                     "collectgarbage('collect') collectgarbage('collect')\n"
                                     "solve()\n"
                                     "list_equations()\n") +
                         k_Emit))
    << err << script->errorMessage();
  EXPECT_NE(err.find("[lua] ((2.000000 * x) + 1.000000) == 7.000000\nx*2.000000 + -6 = 0\n"), std::string::npos)
    << err;
  EXPECT_NE(err.find("[lua] (p.z - 1.000000) == 2.000000\np.z*1.000000 + -3 = 0\n"), std::string::npos) << err;

  // A kept state run twice records every equation twice: same values.
  const std::string keptScript = std::string("enable_variable_cache = true\n"
                                             "p = var3('p')\n"
                                             "q = var('q')\n"
                                             "eqn(p == cst(1,2,3))\n"
                                             "eqn(q == cst(2) * var('r'))\n"
                                             "eqn(var('r') == cst(5))\n"
                                             "solve()\n"
                                             "print('p=' .. tostring(p.value) .. ' q=' .. q.value)\n") +
                                 k_Emit;
  auto first = std::make_unique<Script>(writeFile(keptScript, "_a.lua"), host);
  auto second = std::make_unique<Script>(writeFile(keptScript, "_b.lua"), host);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    for (Script *s : {first.get(), second.get()}) {
      ::testing::internal::CaptureStderr();
      bool failed = s->run();
      err = ::testing::internal::GetCapturedStderr();
      ASSERT_FALSE(failed) << err << s->errorMessage();
      EXPECT_TRUE(s->keepState());
      EXPECT_TRUE(printed("p=(1,2,3,0) q=10")) << err;
      EXPECT_EQ(recordedEquations(s->luaState()).size(), size_t(5 * (run + 1)));
    }
  }
  // Closing one state leaves the other's equations and names intact.
  second.reset();
  ::testing::internal::CaptureStderr();
  bool failed = first->run();
  err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed) << err << first->errorMessage();
  EXPECT_TRUE(printed("p=(1,2,3,0) q=10")) << err;
}

TEST(ScalarNodeTest, LongChainsAreWalkedAndReleasedWithoutRecursion)
{
  ScalarNode::Ptr x = ScalarNode::makeVariable("x", 0, 1);
  ScalarNode::Ptr sum = x;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    sum = ScalarNode::makeOperation(ScalarNode::e_Add, sum, ScalarNode::makeConstant(1.0f));
  }
  lua_Equation e{nullptr, sum, ScalarNode::makeConstant(0.0f)};
  lua_Equation::LinearForm form = e.linearForm();
  ASSERT_EQ(form.terms.size(), 1u);
  EXPECT_EQ(form.terms[0].first, x.get());
  EXPECT_EQ(form.terms[0].second, 1.0f);
  EXPECT_EQ(form.constant, float(n));
  EXPECT_EQ(sum->toString().size(), size_t(n) * (3 + 8 + 2) + 1);
  sum.reset();
  e = lua_Equation{};
  EXPECT_EQ(x.use_count(), 1);
}
