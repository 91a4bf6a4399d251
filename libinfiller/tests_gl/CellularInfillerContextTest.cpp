// The context of the cellular infillers: the program text and its uniforms,
// settings handed to the program (encodings, textures, decoding on the GPU).
#include "InfillerCellularTestSupport.h"

#include "gl/CellularSettingEncoding.h"

#include "Cadmo/Errors/Fatal.h"

#include <cmath>

using namespace cellular_test;
namespace Enc = CellularSettingEncoding;
using Cadmo::Math::v2f;

namespace {

// Reads level 0 back from the GPU and needs a current context. It leaves texture 0 bound on the
// active unit, so a test that draws afterwards has to bind its texture again.
std::vector<v4b> textureTexels(const CellularInfillerContext::TexturePtr &texture)
{
  std::vector<v4b> texels(size_t(texture->width()) * texture->height());
  glBindTexture(GL_TEXTURE_2D, texture->glId());
  // Alignment 1 packs the rows without padding, which the buffer of width * height texels relies
  // on.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  return texels;
}

v2f uniform2(unsigned program, const char *name)
{
  // If the program lacks the uniform, GL reports an error and leaves the array alone, so the
  // caller sees -1 and not a plausible 0.
  float v[2] = {-1.0f, -1.0f};
  glGetUniformfv(program, glGetUniformLocation(program, name), v);
  return v2f(v[0], v[1]);
}

v3f uniform3(unsigned program, const char *name)
{
  float v[3] = {-1.0f, -1.0f, -1.0f};
  glGetUniformfv(program, glGetUniformLocation(program, name), v);
  return v3f(v[0], v[1], v[2]);
}

int uniformInt(unsigned program, const char *name)
{
  // Starting at -1 keeps a missing uniform apart from encoding 0, which is a valid answer.
  int v = -1;
  glGetUniformiv(program, glGetUniformLocation(program, name), &v);
  return v;
}

// Writes density(w) as the red byte (whole percent) and green (fraction).
const char *const DensityCode = "vec4 cellular(vec3 w) {\n"
                                "  float d = density(w);\n"
                                "  return vec4(floor(d) / 255.0, fract(d), 0.0, 1.0);\n"
                                "}\n";

} // namespace

TEST(CellularInfillerProgram, SixtyTwoParametersInTableOrder)
{
  // The checks are samples at chosen positions. From index 36 to 57 they lie seven apart, so a
  // name added or dropped in one of those groups shifts the later ones and is noticed. The last
  // index, 61, agrees with the count of 62.
  const char *const *names = AutoBindShader::libfdm_cellular_infiller::parameterNames();
  EXPECT_STREQ(names[0], "u_GridSize");
  EXPECT_STREQ(names[5], "u_Density");
  EXPECT_STREQ(names[11], "u_Layer_height");
  EXPECT_STREQ(names[12], "u_Angle");
  EXPECT_STREQ(names[28], "u_Ordering");
  EXPECT_STREQ(names[30], "u_Kernels");
  EXPECT_STREQ(names[36], "u_density_size");
  EXPECT_STREQ(names[43], "u_orientation_size");
  EXPECT_STREQ(names[50], "u_div_size");
  EXPECT_STREQ(names[57], "u_GridX");
  EXPECT_STREQ(names[61], "u_GridExtent");
  EXPECT_EQ(AutoBindShader::libfdm_cellular_infiller::numParameters, 62);
}

TEST(CellularInfillerProgram, FragmentTextIsHeaderSlotsCustomTextSeparatorAndMain)
{
  AutoBindShader::libfdm_cellular_infiller program;
  program.m_CustomSource = "vec4 cellular(vec3 w) { return vec4(1.0); }";
  const std::string text = program.fragmentSource();
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. GLSL wants the version directive ahead of all other code.
  EXPECT_EQ(text.rfind("#version 430 core\n", 0), 0u);
  const size_t header = text.find("vec4 parameter_lookup(");
  const size_t custom = text.find(program.m_CustomSource);
  const size_t dashes = text.find("\n// -----");
  const size_t main = text.find("void main()");
  // These must stop the test: with custom at npos, the substr call below would start past the end
  // and throw.
  ASSERT_NE(header, std::string::npos);
  ASSERT_NE(custom, std::string::npos);
  ASSERT_NE(dashes, std::string::npos);
  ASSERT_NE(main, std::string::npos);
  EXPECT_LT(header, custom);
  EXPECT_LT(custom, dashes);
  EXPECT_LT(dashes, main);
  // Three empty block slots, one line feed each, before the custom text.
  EXPECT_EQ(text.substr(custom - 3, 3), "\n\n\n");
  EXPECT_EQ(program.vertexSource().rfind("#version 430 core\n", 0), 0u);
}

// The flags lower and upper say whether the setting gets a pointer to that bound; lo and hi are
// the range expected from byteRange.
struct RangeCase
{
  const char *what;
  int type;
  int quantity;
  bool lower, upper;
  float lo, hi;
};

TEST(CellularSettingEncoding, BytesStandForTheKindsRangeAndAreClamped)
{
  // The quantity outranks the bounds: the percentage has bounds -2 and 6 yet expects 0 to 100.
  // Other floats use their bounds, and each missing one is replaced on its own, lower by 0 and
  // upper by 1, so a lone lower bound of -2 gives -2 to 1.
  const RangeCase cases[] = {
    {"percentage", EnumerableSettings::e_Float, 4, true, true, 0.0f, 100.0f},
    {"angle", EnumerableSettings::e_Float, 6, false, false, 0.0f, 360.0f},
    {"bounded float", EnumerableSettings::e_Float, 0, true, true, -2.0f, 6.0f},
    {"float without bounds", EnumerableSettings::e_Float, 0, false, false, 0.0f, 1.0f},
    {"float without upper bound", EnumerableSettings::e_Float, 0, true, false, -2.0f, 1.0f},
    {"bool", EnumerableSettings::e_Bool, 0, false, false, 0.0f, 1.0f},
  };
  for (const RangeCase &c : cases) {
    float value = 0.0f, lower = -2.0f, upper = 6.0f;
    bool flag = false;
    ParameterNfo s;
    s.name = "test_setting_0";
    s.type = c.type;
    s.quantity = c.quantity;
    // The setting only points at these locals, so both live in the same loop pass. The pointer has
    // to match the type, a bool for e_Bool and a float otherwise.
    s.rawptr = c.type == EnumerableSettings::e_Bool ? static_cast<void *>(&flag) : &value;
    if (c.type == EnumerableSettings::e_Float) {
      s.rawptr_min = c.lower ? &lower : nullptr;
      s.rawptr_max = c.upper ? &upper : nullptr;
    }
    const v2f range = Enc::byteRange(s);
    EXPECT_EQ(range[0], c.lo) << c.what;
    EXPECT_EQ(range[1], c.hi) << c.what;
    // Below, at a quarter of, and above the range.
    const double span = double(c.hi) - double(c.lo);
    // For the percentage the keys hold -100, 25 and 200 at heights 1, 2 and 3. The outer two must
    // clamp to bytes 0 and 255.
    s.key_values = {{1.0, double(c.lo) - span}, {2.0, double(c.lo) + 0.25 * span}, {3.0, double(c.hi) + span}};
    const std::vector<uint8_t> bytes = Enc::perLayerBytes(s);
    ASSERT_EQ(bytes.size(), 1024u);
    EXPECT_EQ(bytes[0], 0) << c.what;
    EXPECT_EQ(bytes[1023], 255) << c.what;
    // Sample 511 of 1024 lies just below the middle key. A quarter of the range is 0.25 * 255 =
    // 63.75, and a slightly lower value cut to a whole byte gives 63; the tolerance of 1 allows
    // for rounding.
    EXPECT_NEAR(bytes[511], 63, 1) << c.what;
    if (c.type == EnumerableSettings::e_Float) {
      const Enc::Uniforms u = Enc::uniformsOf(s);
      EXPECT_EQ(u.type, Enc::e_PerLayer) << c.what;
      EXPECT_EQ(u.minMax[0], c.lo) << c.what;
      EXPECT_EQ(u.minMax[1], c.hi) << c.what;
    } else {
      // A bool can be sampled into bytes, but it has no uniforms in the program, so asking for
      // them is fatal.
      EXPECT_THROW(Enc::uniformsOf(s), Cadmo::Errors::Fatal) << c.what;
    }
  }
}

TEST(CellularSettingEncoding, OneKeyGivesOneValueEverywhere)
{
  float value = 0.0f;
  ParameterNfo s;
  s.type = EnumerableSettings::e_Float;
  s.quantity = 4;
  s.rawptr = &value;
  s.key_values = {{2.0, 40.0}};
  const Enc::Uniforms u = Enc::uniformsOf(s);
  EXPECT_EQ(u.trl[2], 2.0f);
  // A single key spans no height, and 1 / 0 would be no usable scale. With scale 0 every height is
  // mapped to the same place in the texture, and all samples there are equal anyway.
  EXPECT_EQ(u.scl[2], 0.0f);
  for (uint8_t b : Enc::perLayerBytes(s)) {
    // 40 % of the range 0 to 100 is 0.4 * 255 = 102.
    ASSERT_EQ(b, 102);
  }
}

TEST(CellularSettingEncoding, FieldOtherThan64CubedIsRefusedWithItsSizes)
{
  ParameterNfo s;
  s.name = "infill_percentage_3";
  s.type = EnumerableSettings::e_Float;
  // One side of 32 is enough to be refused, although the other two are right.
  s.field.allocate(32, 64, 64);
  Cadmo::Memory::Array::Array2D<v4b> mosaic;
  try {
    Enc::fieldMosaic(s, mosaic);
    ADD_FAILURE() << "no exception";
  } catch (const Cadmo::Errors::Fatal &e) {
    const std::string m = e.message();
    EXPECT_NE(m.find("infill_percentage_3"), std::string::npos) << m;
    EXPECT_NE(m.find("32 x 64 x 64"), std::string::npos) << m;
  }
  // The refusal comes before the output array is touched, so the caller's mosaic stays empty.
  EXPECT_EQ(mosaic.size(), 0u);
}

TEST_F(CellularTest, ConstantSettingIsEncodingZeroWithoutTexture)
{
  setDensity(35.0f);
  GL_CHILD([&] {
    TestKind kind(DensityCode);
    int encoding = -1;
    // The hook runs while a layer is drawn, when the program is in place and its uniforms can be
    // set and read back. It has to be installed before the layer call below.
    kind.m_PrePass = [&](CellularInfillerContext &context, int) {
      encoding = context.bindSettingUniforms("u_Density", 0, density());
      const unsigned program = context.m_Program.shader().glId();
      EXPECT_EQ(uniformInt(program, "u_Density_type"), 0);
      // Both ends of the range are the value itself, so decoding gives 35 whatever the sampled
      // fraction is.
      EXPECT_EQ(uniform2(program, "u_Density_min_max")[0], 35.0f);
      EXPECT_EQ(uniform2(program, "u_Density_min_max")[1], 35.0f);
      EXPECT_EQ(uniform3(program, "u_Density_trl")[2], 0.0f);
      EXPECT_EQ(uniform3(program, "u_Density_scl")[0], 1.0f);
      EXPECT_EQ(uniform3(program, "u_Density_scl")[2], 1.0f);
    };
    configure(kind);
    bool result = false;
    layer(kind, 0, 0.2f, squareSurface(), result);
    // The variable began at -1, so this also fails if the hook was not called at all.
    EXPECT_EQ(encoding, 0);
    EXPECT_TRUE(kind.context()->m_Textures.empty());
    kind.releaseContext(0);
  });
}

TEST_F(CellularTest, PerLayerSettingIsSampledIntoATextureAndDecodedOnTheGPU)
{
  setDensityKeys({{1.0, 10.0}, {3.0, 30.0}});
  GL_CHILD([&] {
    TestKind kind(DensityCode);
    int encoding = -1;
    kind.m_PreShader = [&](CellularInfillerContext &context, int) {
      // The texture is made during configure, since it is read back below before any layer has
      // been drawn. Keeping it in m_Textures holds it for the later passes.
      context.m_Textures.push_back(context.perLayerTexture(density()));
    };
    kind.m_PrePass = [&](CellularInfillerContext &context, int) {
      encoding = context.bindSettingUniforms("u_Density", 0, density());
      const unsigned program = context.m_Program.shader().glId();
      // The range comes from the kind of setting, 0 to 100 for a percentage, and not from the
      // keys' own 10 to 30.
      EXPECT_EQ(uniform2(program, "u_Density_min_max")[0], 0.0f);
      EXPECT_EQ(uniform2(program, "u_Density_min_max")[1], 100.0f);
      const v3f trl = uniform3(program, "u_Density_trl"), scl = uniform3(program, "u_Density_scl");
      EXPECT_EQ(trl[0], 0.0f);
      EXPECT_EQ(trl[1], 0.0f);
      EXPECT_EQ(trl[2], 1.0f);
      EXPECT_EQ(scl[0], 1.0f);
      EXPECT_EQ(scl[1], 1.0f);
      // The keys span heights 1 to 3, so the scale is 1 / (3 - 1). A height z becomes (z - 1) *
      // 0.5, which runs from 0 at the first key to 1 at the last.
      EXPECT_EQ(scl[2], 0.5f);
      glActiveTexture(GL_TEXTURE0);
      // Binding belongs in the hook because textureTexels below leaves the unit without a texture.
      // Unit 0 is also the number handed to bindSettingUniforms.
      glBindTexture(GL_TEXTURE_2D, context.m_Textures[0]->glId());
    };
    configure(kind);
    const std::vector<v4b> texels = textureTexels(kind.context()->m_Textures[0]);
    ASSERT_EQ(texels.size(), 1024u);
    // Values are cut to whole bytes, not rounded: 10 % gives 25.5 and is stored as 25, and 30 %
    // gives 76.5 and is stored as 76. All four channels carry the same byte.
    EXPECT_EQ(texels[0], v4b(25, 25, 25, 25));
    EXPECT_EQ(texels[511][0], 50);
    EXPECT_EQ(texels[1023][0], 76);

    CellularInfiller::Picture picture;
    const std::vector<int32_t> labels = kind.labelsOf(squareSurface(), 2.0f, picture);
    EXPECT_EQ(encoding, 1);
    ASSERT_FALSE(labels.empty());
    // Undoes DensityCode: the lowest byte of a label is red, the whole percent, and the next is
    // green, the fraction in steps of 1 / 255.
    const double d = double(labels[0] & 0xff) + double((labels[0] >> 8) & 0xff) / 255.0;
    // Height 2 is halfway between the keys, hence 20 %. One byte step is worth 100 / 255, about
    // 0.39 %, so a tolerance of 0.5 covers the loss from storing bytes.
    EXPECT_NEAR(d, 20.0, 0.5);
    kind.releaseContext(0);
  });
}

TEST_F(CellularTest, FieldSettingIsAMosaicOfItsSlices)
{
  density()->field.allocate(64, 64, 64);
  // Four different channel values in one voxel reveal swapped channels as well as a wrong
  // position; the neighbours are expected to stay zero.
  density()->field.at(5, 7, 9) = v4b(200, 1, 2, 3);
  density()->field_box = Cadmo::Geometry::AAB<3, float>(v3f(0, 0, 0), v3f(20, 20, 10));
  GL_CHILD([&] {
    TestKind kind(DensityCode);
    int encoding = -1;
    kind.m_PrePass = [&](CellularInfillerContext &context, int) {
      encoding = context.bindSettingUniforms("u_Density", 0, density());
      const unsigned program = context.m_Program.shader().glId();
      EXPECT_EQ(uniform2(program, "u_Density_min_max")[1], 100.0f);
      // The box is 10 mm high, so the scale in z is 1 / 10.
      EXPECT_EQ(uniform3(program, "u_Density_scl")[2], 0.1f);
    };
    configure(kind);
    const CellularInfillerContext::TexturePtr mosaic = kind.context()->fieldTexture(density());
    // The 64 slices of 64 x 64 are laid out as 8 x 8 tiles, and 8 * 64 = 512.
    EXPECT_EQ(mosaic->width(), 512u);
    EXPECT_EQ(mosaic->height(), 512u);
    const std::vector<v4b> texels = textureTexels(mosaic);
    // Slice 9 is tile column 1 in tile row 1, since 9 = 1 * 8 + 1. Voxel (5, 7) of that tile is at
    // x = 64 + 5 = 69 and y = 64 + 7 = 71.
    EXPECT_EQ(texels[71 * 512 + 69], v4b(200, 1, 2, 3));
    EXPECT_EQ(texels[71 * 512 + 68], v4b(0, 0, 0, 0));
    // The centre of voxel (5, 7, 9) is (1.72, 2.34, 1.48) mm: pixel (21, 29).
    kind.context()->m_Textures.push_back(mosaic);
    // The capture copies the earlier hook before the assignment replaces it, so the uniform checks
    // still run ahead of the texture binding.
    kind.m_PrePass = [&, first = kind.m_PrePass](CellularInfillerContext &context, int pass) {
      first(context, pass);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, context.m_Textures[0]->glId());
    };
    CellularInfiller::Picture picture;
    // This height is the exact middle of slice 9: 9.5 / 64 * 10 mm = 1.484375 mm.
    const std::vector<int32_t> labels = kind.labelsOf(squareSurface(), 1.484375f, picture);
    EXPECT_EQ(encoding, 2);
    // 20 mm at 0.08 mm a pixel. The lookup below uses this width as its row stride, so a wrong one
    // stops the test here.
    ASSERT_EQ(picture.w, 250);
    auto densityAt = [&](int i, int j) {
      const int32_t label = labels[size_t(j) * size_t(picture.w) + size_t(i)];
      return double(label & 0xff) + double((label >> 8) & 0xff) / 255.0;
    };
    // The red byte 200 stands for 200 / 255 of the range, about 78.4 %.
    EXPECT_NEAR(densityAt(21, 29), 200.0 / 255.0 * 100.0, 0.5);
    EXPECT_NEAR(densityAt(0, 0), 0.0, 0.01);
    kind.releaseContext(0);
  });
}

TEST_F(CellularTest, UniformsOfAnAbsentBlockAreIgnored)
{
  GL_CHILD([&] {
    TestKind kind(halvesCode());
    kind.m_PrePass = [&](CellularInfillerContext &context, int) {
      // The text from halvesCode does not use u_Angle, so it has no location. GL silently ignores
      // values set at location -1, which lets callers set uniforms without asking whether the
      // custom text uses them.
      EXPECT_EQ(context.m_Program.u_Angle.location(), -1);
      context.m_Program.u_Angle.set(1.0f);
      // The encoding describes the setting, not the program, so a constant is still reported as 0.
      EXPECT_EQ(context.bindSettingUniforms("u_Angle", 1, density()), 0);
    };
    configure(kind);
    bool result = false;
    auto groups = layer(kind, 0, 0.2f, squareSurface(), result);
    EXPECT_TRUE(result);
    EXPECT_EQ(groups.size(), 1u);
    EXPECT_EQ(kind.m_Viewports.size(), 1u);
    kind.releaseContext(0);
  });
}
