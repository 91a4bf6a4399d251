// Linear expressions of the scene language: VectorExpression (1 to 4 scalar
// components built from var, var3, cst, +, - and constant *), Equation (one
// recorded scalar equation) and the least-squares solver behind solve. Each Lua
// state keeps its own recorded equations and named unknowns, which die with it.
#pragma once

#include "ScalarNode.h"

#include <luabind/object.hpp>

#include <string>
#include <vector>

struct lua_State;

// VectorExpression: its component nodes (shared, never copied), its name
// ("<cst1>", "<cst3>", "<node>", the name given to var/var3, empty for
// VectorExpression()) and the Lua state it was made in (none for
// VectorExpression()).
struct lua_VectorExpression
{
  std::vector<ScalarNode::Ptr> m_ScalarExp;
  std::string name;
  lua_State *state = nullptr;
};

// Equation: lhs == rhs, one component of a recorded vector equation.
struct lua_Equation
{
  // sum of coefficient * variable + constant = 0; the variables in creation
  // order, one entry per variable node (equal names stay apart).
  struct LinearForm
  {
    std::vector<std::pair<const ScalarNode *, float>> terms;
    float constant = 0.0f;
  };

  lua_State *state = nullptr;
  ScalarNode::Ptr lhs;
  ScalarNode::Ptr rhs;

  LinearForm linearForm() const;
  // "lhs == rhs", a line break, "name*coefficient + " per variable and the
  // constant followed by " = 0"; empty for an equation without sides.
  std::string toString() const;
};

// Steps of bindSceneApi: empties the recorded equations of L, registers the
// classes VectorExpression and Equation and the functions cst, var, var3,
// list_equations, eqn and solve, and empties the named unknowns of L.
void bindExpressionApi(lua_State *L);

// The operators (Fatal on a nil operand, on different dimensions, and for a
// product without a constant leaf in a component).
lua_VectorExpression lua_expressionAdd(const lua_VectorExpression *a, const lua_VectorExpression *b);
lua_VectorExpression lua_expressionSubtract(const lua_VectorExpression *a, const lua_VectorExpression *b);
lua_VectorExpression lua_expressionMultiply(const lua_VectorExpression *a, const lua_VectorExpression *b);
// Records one equation per component in the state of L; true.
bool lua_expressionEquals(lua_State *L, const lua_VectorExpression *a, const lua_VectorExpression *b);
// A number for one component, a Vector (x, y, z, 0) for three, nil otherwise.
luabind::object lua_expressionValue(lua_State *L, const lua_VectorExpression &e);

lua_VectorExpression lua_cst(lua_State *L, float c);
lua_VectorExpression lua_cst3(lua_State *L, float x, float y, float z);
lua_VectorExpression lua_var(lua_State *L, const std::string &name);
lua_VectorExpression lua_var3(lua_State *L, const std::string &name);
void lua_list_equations(lua_State *L);
void lua_eqn(bool);
void lua_solve(lua_State *L);

// The equations recorded in L so far, in recording order.
const std::vector<lua_Equation> &recordedEquations(lua_State *L);
