// The transform and math functions: exact quarter turns, the general rotation,
// frames, inverses, the trigonometry in degrees, float2str and the refusal of
// calls that match no signature.
#include "ScriptTestHelpers.h"

#include "luabindings.h"

#include <cmath>

TEST_F(ScriptTest, MatrixFunctionsPrintTheirRows)
{
  struct Case
  {
    const char *expression;
    const char *text;
  };
  // Angles are reduced by whole turns: -90 and 270 print the same matrix, and 450 is 90. Quarter
  // turns about a main axis must print plain 0 and 1, without rounding or a minus sign on zero. A
  // zero axis is accepted when the turn comes to nothing (0 or 360). m takes its numbers row by
  // row, translate ignores the fourth component (9), and a matrix that cannot be inverted gives
  // all zeros.
  const Case cases[] = {
    {"rotate(-90,v(0,0,1,0))", "[0,1,0,0]\n[-1,0,0,0]\n[0,0,1,0]\n[0,0,0,1]"},
    {"rotate(270,v(0,0,1,0))", "[0,1,0,0]\n[-1,0,0,0]\n[0,0,1,0]\n[0,0,0,1]"},
    {"rotate(90,v(1,0,0,0))", "[1,0,0,0]\n[0,0,-1,0]\n[0,1,0,0]\n[0,0,0,1]"},
    {"rotate(180,v(0,1,0,0))", "[-1,0,0,0]\n[0,1,0,0]\n[0,0,-1,0]\n[0,0,0,1]"},
    {"rotate(450,v(0,0,1,0))", "[0,-1,0,0]\n[1,0,0,0]\n[0,0,1,0]\n[0,0,0,1]"},
    {"rotate(-720,v(0,0,1,0))", "[1,0,0,0]\n[0,1,0,0]\n[0,0,1,0]\n[0,0,0,1]"},
    {"rotate(0,v(0,0,0,0))", "[1,0,0,0]\n[0,1,0,0]\n[0,0,1,0]\n[0,0,0,1]"},
    {"rotate(360,v(0,0,0,0))", "[1,0,0,0]\n[0,1,0,0]\n[0,0,1,0]\n[0,0,0,1]"},
    {"translate(v(1,2,3,9))", "[1,0,0,1]\n[0,1,0,2]\n[0,0,1,3]\n[0,0,0,1]"},
    {"scale(v(2,3,4,0))", "[2,0,0,0]\n[0,3,0,0]\n[0,0,4,0]\n[0,0,0,1]"},
    {"m(1,2,3,4, 5,6,7,8, 9,10,11,12, 13,14,15,16)", "[1,2,3,4]\n[5,6,7,8]\n[9,10,11,12]\n[13,14,15,16]"},
    {"frame(v(0,0,0,0))", "[1,0,0,0]\n[0,1,0,0]\n[0,0,1,0]\n[0,0,0,1]"},
    {"inverse(scale(v(2,4,8,0)))", "[0.5,0,0,0]\n[0,0.25,0,0]\n[0,0,0.125,0]\n[0,0,0,1]"},
    {"inverse(m(0,0,0,0, 0,0,0,0, 0,0,0,0, 0,0,0,0))", "[0,0,0,0]\n[0,0,0,0]\n[0,0,0,0]\n[0,0,0,0]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expression);
    ASSERT_FALSE(runScript(std::string("print(") + c.expression + ":toString())\nemit(sphere(1),0)\n")) << err;
    EXPECT_TRUE(printed(c.text)) << err;
  }
}

TEST_F(ScriptTest, GeneralRotationsCarryRoundingAndMapPoints)
{
  // An axis of length 2, or one pointing backwards, takes the general path, whose rounding leaves
  // 2.22e-16 where the exact quarter turn has 0. frame puts the normalized direction in the third
  // column, so z is mapped onto it: v(2,0,0,0) gives the column (1,0,0). For -z the diagonal is
  // -1, 1, -1, a half turn about y and so still a rotation, not a mirror image.
  ASSERT_FALSE(runScript("local r = rotate(90,v(2,0,0,0))\n"
                         "print(string.format('%.3g', r:at(1,1)))\n"
                         "print(string.format('%.3g', rotate(90,v(-1,0,0,0)):at(1,1)))\n"
                         "local p = rotate(30,v(0,0,1,0)) * v(1,0,0,0)\n"
                         "print(string.format('%.6f %.6f %.6f', p.x, p.y, p.z))\n"
                         "assert(frame(v(2,0,0,0)) == m(0,0,1,0, 1,0,0,0, 0,1,0,0, 0,0,0,1))\n"
                         "assert(frame(v(0,0,1,0)) == Matrix())\n"
                         "local f = frame(v(0,0,-1,0))\n"
                         "print(string.format('%g %g %g', f:at(0,0), f:at(1,1), f:at(2,2)))\n"
                         "emit(sphere(1),0)\n"))
    << err;
  EXPECT_TRUE(printed("2.22e-16")) << err;
  EXPECT_TRUE(printed("2.22e-16")) << err;
  // The point (1,0,0) turned by 30 degrees: cos 30, sin 30, 0.
  EXPECT_TRUE(printed("0.866025 0.500000 0.000000")) << err;
  EXPECT_TRUE(printed("-1 1 -1")) << err;
}

TEST_F(ScriptTest, VectorAndTrigonometryFunctionsWorkInDegrees)
{
  // The fourth component takes no part: dot is 4 + 10 + 18 = 32, not 81, and length is 5 in spite
  // of the 9. Results of cross and normalize carry 0 there. A zero vector normalizes to zero
  // instead of dividing by 0. cos(90) keeps its rounding and is not exactly 0. float2str works in
  // single precision, hence 0.1000000015, and a tie goes to the even digit: 2.5 becomes 2.
  ASSERT_FALSE(runScript("print(tostring(atan2(0,-1)))\n"
                         "print(tostring(atan2(1,0)))\n"
                         "print(tostring(cos(90) ~= 0))\n"
                         "print(string.format('%.4f %.4f %.4f', sin(30), tan(45), acos(0)))\n"
                         "print(string.format('%.4f %.4f', asin(1), atan(1)))\n"
                         "print(tostring(dot(v(1,2,3,7), v(4,5,6,7))))\n"
                         "print(cross(v(1,0,0,5), v(0,1,0,5)):toString())\n"
                         "print(normalize(v(0,0,0,5)):toString())\n"
                         "print(normalize(v(0,3,4,5)):toString())\n"
                         "print(tostring(length(v(3,4,0,9))))\n"
                         "print(float2str(0.1,10))\n"
                         "print(float2str(3.14159,2))\n"
                         "print(float2str(2.5,0))\n"
                         "print(tostring(mirror(v(1,0,0,0)) == scale(v(-1,1,1,0))))\n"
                         "print(mirror(v(0,1,1,0)):toString())\n"
                         "emit(sphere(1),0)\n"))
    << err;
  // The last text pins that mirror uses its vector at the given length: 1 - 2 * 1 * 1 = -1 on the
  // diagonal and -2 * 1 * 1 = -2 beside it for (0,1,1).
  for (const char *line : {"180", "90", "true", "0.5000 1.0000 90.0000", "90.0000 45.0000", "32", "(0,0,1,0)",
                           "(0,0,0,0)", "(0,0.6,0.8,0)", "5", "0.1000000015", "3.14", "2", "true",
                           "[1,-0,-0,0]\n[-0,-1,-2,0]\n[-0,-2,-1,0]\n[0,0,0,1]"}) {
    EXPECT_TRUE(printed(line)) << line << "\n" << err;
  }
  // The widest allowed text fits.
  ASSERT_FALSE(runScript("assert(#float2str(-3.4e38, 4000) == 4041)\nemit(sphere(1),0)\n")) << err;
}

TEST_F(ScriptTest, MathFunctionsRefuseWhatTheyCannotCompute)
{
  struct Case
  {
    const char *call;
    const char *message; // a part of the error message
  };
  // A zero axis is an error as soon as the turn is a real one. -1 and 4001 sit just outside the
  // allowed decimals. The vector v needs all four numbers, and a text such as 'x' does not count
  // as a number.
  const Case cases[] = {
    {"rotate(45,v(0,0,0,0))", "[rotate] rotation axis has zero length"},
    {"rotate(90,v(0,0,0,0))", "[rotate] rotation axis has zero length"},
    {"float2str(1,-1)", "[float2str] number of decimals must lie in 0-4000"},
    {"float2str(1,4001)", "[float2str] number of decimals must lie in 0-4000"},
    {"v(1,2,3)", "No matching overload"},
    {"translate(5)", "No matching overload"},
    {"m(1,2,3)", "No matching overload"},
    {"m(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,'x')", "No matching overload"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(runScript(std::string("emit(sphere(1),0)\n") + c.call + "\n"));
    // Just a part is looked for, since the text for a missing overload goes on after these words.
    EXPECT_NE(script->errorMessage().find(c.message), std::string::npos) << script->errorMessage();
  }
}
