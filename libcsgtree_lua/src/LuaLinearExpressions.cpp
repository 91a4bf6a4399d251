/*
 * Lets scripts state linear equations with ordinary operators and solves them by least squares.
 * Arithmetic on expressions builds trees of shared scalar nodes, and comparing two expressions
 * with == records one equation per component in a store owned by the Lua state. Solving reduces
 * each recorded equation to a linear form, gives variables of the same name a common column, and
 * writes the solution back into the variable nodes, where the script's expressions see it.
 * bindExpressionApi must run first, because recording, listing and solving throw when the state
 * has no store.
 */
#include "LuaLinearExpressions.h"

#include "LuaStateSetup.h"
#include "SparseLeastSquares.h"
#include "luabindings.h"

#include "Cadmo/Errors/Fatal.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <luabind/luabind.hpp>

#include <algorithm>
#include <map>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace {

// What one Lua state records: its equations in recording order and the
// expressions var3 made, by name. A userdata in the state's registry owns it,
// so it is freed when the state closes.
struct ExpressionStore
{
  std::vector<lua_Equation> equations;
  std::map<std::string, lua_VectorExpression> namedUnknowns;
};

const char *const k_StoreKey = "korvan.expressions";

// Runs as the __gc handler of the registry userdata. The slot can still be null when construction
// of the store did not finish, and deleting null does nothing.
int freeStore(lua_State *L)
{
  auto **slot = static_cast<ExpressionStore **>(lua_touserdata(L, 1));
  if (slot != nullptr) {
    delete *slot;
    *slot = nullptr;
  }
  return 0;
}

// Leaves the Lua stack as it was. With no entry in the registry the field is nil, lua_touserdata
// gives null, and so does this function.
ExpressionStore *findStore(lua_State *L)
{
  lua_getfield(L, LUA_REGISTRYINDEX, k_StoreKey);
  auto **slot = static_cast<ExpressionStore **>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return slot != nullptr ? *slot : nullptr;
}

// Returns the existing store or creates it, so repeated calls are harmless and yield the same
// object. Unlike store(), it does not throw for a state that has not been set up.
ExpressionStore &makeStore(lua_State *L)
{
  if (ExpressionStore *store = findStore(L)) {
    return *store;
  }
  // The order matters: the slot is set to null before the metatable with __gc is attached, and the
  // store is allocated last. If a step in between fails, the collector finds a null slot and not
  // an uninitialised pointer.
  auto **slot = static_cast<ExpressionStore **>(lua_newuserdata(L, sizeof(ExpressionStore *)));
  *slot = nullptr;
  lua_newtable(L);
  lua_pushcfunction(L, &freeStore);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  *slot = new ExpressionStore();
  lua_setfield(L, LUA_REGISTRYINDEX, k_StoreKey);
  return **slot;
}

ExpressionStore &store(lua_State *L)
{
  ExpressionStore *s = findStore(L);
  if (s == nullptr) {
    throw Cadmo::Errors::Fatal("[VectorExpression] linear expressions are not set up in this Lua state");
  }
  return *s;
}

// Expressions remember the main thread rather than the calling coroutine, whose lua_State may be
// collected while the expression is still in use.
lua_State *stateOf(lua_State *L)
{
  lua_State *main = luaMainThread(L);
  return main != nullptr ? main : L;
}

void checkOperands(const lua_VectorExpression *a, const lua_VectorExpression *b)
{
  if (a == nullptr || b == nullptr) {
    throw Cadmo::Errors::Fatal("[VectorExpression] nil operand");
  }
  // Components are paired by index, so var("a") + var3("b"), one against three, is refused here
  // before a node is built.
  if (a->m_ScalarExp.size() != b->m_ScalarExp.size()) {
    throw Cadmo::Errors::Fatal("expression dimensions do not match!");
  }
}

// Works component by component and creates new operation nodes that refer to the operands' nodes.
// A product keeps its constant as the left factor: var("x") * cst(2) is stored as 2 * x, while
// var("x") * var("y") throws.
lua_VectorExpression combine(int32_t op, const lua_VectorExpression *a, const lua_VectorExpression *b)
{
  checkOperands(a, b);
  lua_VectorExpression result;
  result.name = "<node>";
  result.state = a->state;
  result.m_ScalarExp.reserve(a->m_ScalarExp.size());
  for (size_t i = 0; i < a->m_ScalarExp.size(); ++i) {
    const ScalarNode::Ptr &x = a->m_ScalarExp[i];
    const ScalarNode::Ptr &y = b->m_ScalarExp[i];
    if (op != ScalarNode::e_Multiply) {
      result.m_ScalarExp.push_back(ScalarNode::makeOperation(op, x, y));
    } else if (x->isConstant()) {
      result.m_ScalarExp.push_back(ScalarNode::makeOperation(op, x, y));
    } else if (y->isConstant()) {
      result.m_ScalarExp.push_back(ScalarNode::makeOperation(op, y, x));
    } else {
      throw Cadmo::Errors::Fatal("Equations have to be linear, products can only be of the form 'constant * variable'");
    }
  }
  return result;
}

lua_VectorExpression newExpression(lua_State *L, const std::string &name)
{
  lua_VectorExpression e;
  e.name = name;
  e.state = stateOf(L);
  return e;
}

// Each call makes fresh nodes, even for a name already in use; variables of equal name are brought
// together in lua_solve.
lua_VectorExpression newVariables(lua_State *L, const std::string &name, int components)
{
  lua_VectorExpression e = newExpression(L, name);
  for (int i = 0; i < components; ++i) {
    e.m_ScalarExp.push_back(ScalarNode::makeVariable(name, i, components));
  }
  return e;
}

// Binding __eq is what turns a == b in a script into a recorded equation. Lua calls it for two
// different objects only; comparing an object with itself gives true without a call and records
// nothing.
void registerClasses(lua_State *L)
{
  using namespace luabind;
  module(L)[(
    class_<lua_VectorExpression>("VectorExpression")
      .def(constructor<>())
      .def("__add", &lua_expressionAdd)
      .def("__sub", &lua_expressionSubtract)
      .def("__mul", &lua_expressionMultiply)
      .def("__eq", &lua_expressionEquals)
      .property("value", &lua_expressionValue),
    class_<lua_Equation>("Equation")
      .def(constructor<>())
      .def("toString", &lua_Equation::toString)
  )];
}

void registerFunctions(lua_State *L)
{
  using namespace luabind;
  module(L)[(
    def("cst", &lua_cst),
    def("cst", &lua_cst3),
    def("var", &lua_var),
    def("var3", &lua_var3),
    def("list_equations", &lua_list_equations),
    def("eqn", &lua_eqn),
    def("solve", &lua_solve)
  )];
}

} // namespace

// ---- equations ----

lua_Equation::LinearForm lua_Equation::linearForm() const
{
  // Moves everything to the left side: monomials of the right side are entered with the opposite
  // sign. For 2*x + 3 == x + 5 the constant becomes 3 - 5 = -2 and x collects 2 - 1 = 1, which
  // reads x - 2 = 0.
  LinearForm form;
  std::vector<Monomial> left;
  std::vector<Monomial> right;
  if (lhs) {
    appendMonomials(*lhs, left);
  }
  if (rhs) {
    appendMonomials(*rhs, right);
  }
  // (variable, signed contribution) in the order met, then grouped by variable
  // in creation order; each coefficient adds its contributions in that order.
  std::vector<std::pair<const ScalarNode *, float>> contributions;
  for (const Monomial &m : left) {
    if (m.second->isConstant()) {
      form.constant += m.first * m.second->value;
    } else {
      contributions.emplace_back(m.second, m.first);
    }
  }
  for (const Monomial &m : right) {
    if (m.second->isConstant()) {
      form.constant -= m.first * m.second->value;
    } else {
      contributions.emplace_back(m.second, -m.first);
    }
  }
  // The sort must be stable: float sums depend on their order, and contributions of one variable
  // have to stay in the order met.
  std::stable_sort(contributions.begin(), contributions.end(),
                   [](const auto &a, const auto &b) { return a.first->serial < b.first->serial; });
  for (const auto &[node, c] : contributions) {
    // Relies on the sort: contributions of one node are neighbours, so a new term starts only when
    // the node changes. Contributions that cancel, as in x == x, leave a term with coefficient 0.
    if (form.terms.empty() || form.terms.back().first != node) {
      form.terms.emplace_back(node, 0.0f);
    }
    form.terms.back().second += c;
  }
  return form;
}

std::string lua_Equation::toString() const
{
  if (!lhs || !rhs) {
    return "";
  }
  std::ostringstream os;
  os << lhs->toString() << " == " << rhs->toString() << "\n";
  const LinearForm form = linearForm();
  for (const auto &[node, c] : form.terms) {
    os << node->name() << "*" << formatFixed(c) << " + ";
  }
  os << form.constant << " = 0";
  return os.str();
}

// ---- operators ----

lua_VectorExpression lua_expressionAdd(const lua_VectorExpression *a, const lua_VectorExpression *b)
{
  return combine(ScalarNode::e_Add, a, b);
}

lua_VectorExpression lua_expressionSubtract(const lua_VectorExpression *a, const lua_VectorExpression *b)
{
  return combine(ScalarNode::e_Subtract, a, b);
}

lua_VectorExpression lua_expressionMultiply(const lua_VectorExpression *a, const lua_VectorExpression *b)
{
  return combine(ScalarNode::e_Multiply, a, b);
}

// The result is true whatever the values are, so it cannot serve as a test in a script. Operands
// are checked before the first equation is stored, so a mismatch records nothing. The equations
// share the operands' nodes, which is how lua_solve reaches the variables.
bool lua_expressionEquals(lua_State *L, const lua_VectorExpression *a, const lua_VectorExpression *b)
{
  checkOperands(a, b);
  ExpressionStore &s = store(L);
  for (size_t i = 0; i < a->m_ScalarExp.size(); ++i) {
    s.equations.push_back(lua_Equation{a->state, a->m_ScalarExp[i], b->m_ScalarExp[i]});
  }
  return true;
}

// Reads the nodes at the moment of the call, so a variable gives its solved value only after
// lua_solve has run.
luabind::object lua_expressionValue(lua_State *L, const lua_VectorExpression &e)
{
  const std::vector<ScalarNode::Ptr> &c = e.m_ScalarExp;
  if (c.size() == 1) {
    return luabind::object(L, c[0]->value);
  }
  if (c.size() == 3) {
    return luabind::object(L, lua_Vector(c[0]->value, c[1]->value, c[2]->value, 0.0f));
  }
  return luabind::object();
}

// ---- functions ----

lua_VectorExpression lua_cst(lua_State *L, float c)
{
  lua_VectorExpression e = newExpression(L, "<cst1>");
  e.m_ScalarExp.push_back(ScalarNode::makeConstant(c));
  return e;
}

lua_VectorExpression lua_cst3(lua_State *L, float x, float y, float z)
{
  lua_VectorExpression e = newExpression(L, "<cst3>");
  e.m_ScalarExp.push_back(ScalarNode::makeConstant(x));
  e.m_ScalarExp.push_back(ScalarNode::makeConstant(y));
  e.m_ScalarExp.push_back(ScalarNode::makeConstant(z));
  return e;
}

lua_VectorExpression lua_var(lua_State *L, const std::string &name) { return newVariables(L, name, 1); }

lua_VectorExpression lua_var3(lua_State *L, const std::string &name)
{
  lua_VectorExpression e = newVariables(L, name, 3);
  // A later var3 of the same name replaces the entry here; equations recorded with the earlier
  // nodes keep them.
  store(L).namedUnknowns[name] = e;
  return e;
}

void lua_list_equations(lua_State *L)
{
  for (const lua_Equation &e : store(L).equations) {
    lua_print(L, e.toString());
  }
}

// The body can be empty: in eqn(a == b) Lua evaluates the argument first, and that comparison
// already records the equations.
void lua_eqn(bool) {}

// Collects the distinct variables, assigns columns, builds one matrix row per equation and stores
// the solution in the nodes. Recorded equations are not removed, so a later call solves them again
// along with those added since.
void lua_solve(lua_State *L)
{
  const std::vector<lua_Equation> &equations = store(L).equations;
  if (equations.empty()) {
    return;
  }
  std::unordered_set<const ScalarNode *> seen;
  std::vector<ScalarNode *> variables;
  for (const lua_Equation &e : equations) {
    if (e.lhs) {
      appendVariables(*e.lhs, seen, variables);
    }
    if (e.rhs) {
      appendVariables(*e.rhs, seen, variables);
    }
  }
  if (variables.empty()) {
    return;
  }
  // The traversal order is replaced by creation order, which decides the column numbers and which
  // variable of a repeated name comes first.
  std::sort(variables.begin(), variables.end(),
            [](const ScalarNode *a, const ScalarNode *b) { return a->serial < b->serial; });

  // One column per name, fixed by the first variable of that name.
  std::unordered_map<std::string, int> columnOfName;
  std::unordered_map<const ScalarNode *, int> column;
  for (size_t k = 0; k < variables.size(); ++k) {
    // emplace keeps an existing entry, so a repeated name gets its first column. Three variables
    // named x, y, x in creation order get columns 0, 1 and 0. As n counts nodes and not names,
    // column 2 then has no entries.
    auto it = columnOfName.emplace(variables[k]->name(), int(k)).first;
    column.emplace(variables[k], it->second);
  }

  const int m = int(equations.size());
  const int n = int(variables.size());
  std::vector<SparseEntry> entries;
  std::vector<double> b(size_t(m), 0.0);
  for (int i = 0; i < m; ++i) {
    // The linear form keeps nodes of equal name apart, so one equation can yield two entries for
    // the same row and column.
    const lua_Equation::LinearForm form = equations[size_t(i)].linearForm();
    for (const auto &[node, c] : form.terms) {
      entries.push_back({i, column.at(node), double(c)});
    }
    // The constant changes sign as it moves to the right side: x - 2 = 0 gives the row x = 2.
    b[size_t(i)] = double(-form.constant);
  }
  const std::vector<double> x = solveSparseLeastSquares(m, n, entries, b);
  // Nodes that share a column receive the same value, so every variable of one name agrees
  // afterwards.
  for (ScalarNode *node : variables) {
    node->value = float(x[size_t(column.at(node))]);
  }
}

// The reference points into the store: it sees equations recorded later and ends with the Lua
// state.
const std::vector<lua_Equation> &recordedEquations(lua_State *L) { return store(L).equations; }

void bindExpressionApi(lua_State *L)
{
  // Creates the store before any bound function can be called, and drops equations left from an
  // earlier binding of the same state.
  makeStore(L).equations.clear();
  registerClasses(L);
  registerFunctions(L);
  makeStore(L).namedUnknowns.clear();
}
