// The value classes of the scene language: Vector, Matrix, Shape, the contour
// records and Void.
#include "ScriptTestHelpers.h"

#include "CSGTreeVisitor.h"
#include "luabindings.h"

#include <luabind/luabind.hpp>

// The checks are Lua asserts inside the script, so a wrong result fails the run and its text shows
// up in the output. Note the asymmetry in w: 2 * b sets it to 0, while b * 2 scales it from 4 to
// 8. Dividing a by itself makes w = 0/0, and a NaN is unequal even to itself, so the comparison
// with its own copy must be false.
TEST_F(ScriptTest, VectorTextFormsAndOperators)
{
  ASSERT_FALSE(runScript(
    "local a = Vector(1, 2, 3)\n"
    "assert(a.w == 0 and a:toString() == '(1,2,3,0)')\n"
    "local b = Vector(1, 2, 3, 4)\n"
    "assert(tostring(2 * b) == '(2,4,6,0)', tostring(2 * b))\n"
    "assert(tostring(b * 2) == '(2,4,6,8)')\n"
    "assert(tostring(b + b) == '(2,4,6,8)' and tostring(b - b) == '(0,0,0,0)')\n"
    "assert(tostring(-b) == '(-1,-2,-3,-4)')\n"
    "assert(tostring(b * b) == '(1,4,9,16)' and tostring(b / 2) == '(0.5,1,1.5,2)')\n"
    "assert(tostring(b / b) == '(1,1,1,1)')\n"
    "assert(Vector(1, 2.5, 0) == Vector(1, 2.5, 0, 0) and not (a == b))\n"
    "local q = a / a\n"
    "assert(not (q == Vector(q.x, q.y, q.z, q.w)), 'NaN w compares unequal')\n"
    "b.x = 7 assert(b.x == 7)\n"
    "assert(v(1, 2, 3, 4) == Vector(1, 2, 3, 4))\n"
    "emit(sphere(1),0)\n"))
    << err << script->errorMessage();
}

// A matrix times a vector treats the vector as a point: the w passed in (7 in the script, 9 below)
// has no effect and the result's w is 0.
TEST_F(ScriptTest, MatrixTextFormAndProducts)
{
  ASSERT_FALSE(runScript(
    "local I = Matrix()\n"
    "assert(I:at(0, 0) == 1 and I:at(3, 0) == 0)\n"
    "assert(I:toString() == '[1,0,0,0]\\n[0,1,0,0]\\n[0,0,1,0]\\n[0,0,0,1]', I:toString())\n"
    "assert(I * I == I)\n"
    "assert(tostring(I * Vector(1, 2, 3, 7)) == '(1,2,3,0)')\n"
    "emit(sphere(1),0)\n"))
    << err << script->errorMessage();
  // Starts as the identity, so setting elements 3, 7 and 11, the last column of a row-major
  // matrix, makes a pure translation by (1, 2, 3).
  lua_Matrix t;
  t.m[3] = 1;
  t.m[7] = 2;
  t.m[11] = 3;
  // at takes the column first and then the row: at(3, 0) is m[3] and at(3, 2) is m[11].
  EXPECT_EQ(t.at(3, 0), 1.0f);
  EXPECT_EQ(t.at(3, 2), 3.0f);
  // (1, 1, 1) moved by (1, 2, 3) gives (2, 3, 4).
  lua_Vector p = t * lua_Vector(1, 1, 1, 9);
  EXPECT_EQ(p.toString(), "(2,3,4,0)");
}

TEST_F(ScriptTest, MatrixIndicesAreChecked)
{
  // Numbers are never truncated first: NaN, fractions and values past the
  // integer range are refused too.
  for (const char *call : {"Matrix():at(4, 0)", "Matrix():at(0, -1)", "Matrix():at(-1, 2)", "Matrix():at(0/0, 0)",
                           "Matrix():at(0, 0/0)", "Matrix():at(2^32+1, 0)", "Matrix():at(0, 2^32)",
                           "Matrix():at(0.5, 0)", "Matrix():at(1e300, 1)"}) {
    // 2^32 + 1 is in the list because cutting it to 32 bits would leave 1, a valid index. The
    // check therefore has to look at the number before it is converted.
    SCOPED_TRACE(call);
    EXPECT_TRUE(runScript(std::string("emit(sphere(1),0)\n") + call + "\n"));
    EXPECT_EQ(script->errorLine(), 2);
    // rfind with position 0 tests for a prefix, so the rest of the message is free to vary with
    // the index.
    EXPECT_EQ(script->errorMessage().rfind("[Matrix:at] index", 0), 0u) << script->errorMessage();
  }
}

// Setting b's Transform must show in a, since duplicate shares a sphere's node. The product M * u
// must instead copy the tree, or placing a shape twice would move both placements.
TEST_F(ScriptTest, ShapeTransformIsSharedAndMatrixTimesShapeCopies)
{
  ASSERT_FALSE(runScript("a = sphere(1)\n"
                         "b = duplicate(a)\n"
                         "local M = Matrix()\n"
                         "assert(a.Transform:at(0, 0) == 2)\n"
                         "b.Transform = M\n"
                         "assert(a.Transform == M, 'duplicate shares the node')\n"
                         "u = union({a, cube(v(1,1,1,0))})\n"
                         "\n"
                         "c = M * u\n"
                         "assert(c:toString() == u:toString())\n"
                         "emit(c, 0)\n"))
    << err << script->errorMessage();
  lua_State *L = script->luaState();
  lua_Shape *u = luabind::object_cast<lua_Shape *>(luabind::globals(L)["u"]);
  lua_Shape *c = luabind::object_cast<lua_Shape *>(luabind::globals(L)["c"]);
  ASSERT_NE(u->tree.raw(), c->tree.raw());
  EXPECT_EQ(script->nodeLine(u->tree), 7);
  // Only the root of the copy takes the line of the product.
  EXPECT_EQ(script->nodeLine(c->tree), 9);
  // Every other node of the copy has the line of the node it was copied from.
  EXPECT_EQ(script->nodeLine(c->tree->getChild(0)), 1);
  EXPECT_EQ(script->nodeLine(c->tree->getChild(1)), 7);
  // clones is looked up by the id of a copied node and gives the node it was made from. The check
  // for end() has to stay fatal, as the lines below dereference the iterator.
  auto masters = script->clones().find(c->tree->getChild(0)->uniqueId());
  ASSERT_NE(masters, script->clones().end());
  ASSERT_EQ(masters->second.size(), 1u);
  EXPECT_EQ(masters->second[0].raw(), u->tree->getChild(0).raw());
}

TEST_F(ScriptTest, ShapeConstructorVoidAndContours)
{
  // A new contour record has nil for its outline and colours, 0 for its stroke width and false for
  // its flags. The product of a matrix and an empty shape is still a shape that can be emitted
  // without failing the run.
  ASSERT_FALSE(runScript("local s = Shape()\n"
                         "assert(s:toString() == 'empty', s:toString())\n"
                         "assert(Void:toString() == 'empty')\n"
                         "Void.Transform = Matrix() * Matrix()\n"
                         "assert(IMGContour():outline() == nil and IMGContour():color() == nil)\n"
                         "local svg = SVGContour()\n"
                         "assert(svg:fill() == nil and svg:stroke() == nil and svg:outline() == nil)\n"
                         "assert(svg:strokeWidth() == 0 and svg:hasFill() == false and svg:hasStroke() == false)\n"
                         "assert(type(sphere(2):hash()) == 'string')\n"
                         "emit(Matrix() * Shape(), 0)\n"))
    << err << script->errorMessage();
  // The predefined Void is tied to the script that is running, like a shape the script makes
  // itself.
  lua_Shape *voidShape = luabind::object_cast<lua_Shape *>(luabind::globals(script->luaState())["Void"]);
  EXPECT_EQ(voidShape->script, script.get());
}
