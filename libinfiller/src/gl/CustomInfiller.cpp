/*
 * Feeds a user's GLSL cell function and its parameters to the cellular program. The constructor
 * reads the text once and takes the pass count from it; the setup hooks then hand over the text,
 * set the uniforms that hold for all layers, and set those of each pass. Their order matters:
 * uniforms can be looked up only in a program compiled with the text, and the pass hook binds the
 * texture slot that the shader hook filled.
 */
#include "gl/CustomInfiller.h"

#include "MetricsAM.h"
#include "gl/CellularSettingEncoding.h"

#include "Cadmo/CppHelpers/TextChars.h"
#include "Cadmo/Errors/Fatal.h"
#include "Cadmo/System/File.h"

#include <climits>
#include <iostream>

using Cadmo::Errors::Fatal;
namespace Enc = CellularSettingEncoding;

namespace {

// The pass declarations are read as ECMAScript reads \s: isSpace.
using Cadmo::CppHelpers::isDigit;
using Cadmo::CppHelpers::isSpace;

} // namespace

CustomInfiller::CustomInfiller(const std::string &folder) : m_Name(nameOfFolder(folder))
{
  const std::string path = folder + "/shader.glsl";
  if (!Cadmo::System::File::exists(path)) {
    // The folder is an argument, never a format.
    throw Fatal("Custom infiller, shader file 'shader.glsl' missing in %s", folder.c_str());
  }
  m_Source = Cadmo::System::loadFileIntoString(path);
  // m_Name is already set by the initializer list, so an error about the pass count can name the
  // infiller.
  m_NumPasses = passesOfSource(m_Source, m_Name);
}

std::string CustomInfiller::nameOfFolder(const std::string &folder)
{
  // The name is also the key for parameter values and declarations. A path ending in "/" would
  // give an empty name, so pass the folder without one.
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

int CustomInfiller::passesOfSource(const std::string &source, const std::string &name)
{
  static const std::string key = "numPasses";
  // Every match starts with the key: the first occurrence that completes one
  // is the search's first match. One pass over the text.
  for (size_t at = source.find(key); at != std::string::npos; at = source.find(key, at + 1)) {
    // A candidate that fails leaves the search to go on one character after its start: "numPasses;
    // numPasses = 3" skips the first key and returns 3.
    size_t i = at + key.size();
    while (i < source.size() && isSpace(source[i])) {
      ++i;
    }
    if (i >= source.size() || source[i] != '=') {
      continue;
    }
    ++i;
    while (i < source.size() && isSpace(source[i])) {
      ++i;
    }
    if (i >= source.size() || !isDigit(source[i])) {
      continue;
    }
    // The limit is tested after each digit, so value is at most INT_MAX before the next
    // multiplication and a long long cannot overflow, however many digits follow.
    long long value = 0;
    const size_t first = i;
    for (; i < source.size() && isDigit(source[i]); ++i) {
      value = value * 10 + (source[i] - '0');
      if (value > INT_MAX) {
        // Runs on to the end of the digits so that the message shows the number as written, cut to
        // 64 characters.
        size_t last = i;
        while (last < source.size() && isDigit(source[last])) {
          ++last;
        }
        throw Fatal("Custom infiller '%s': numPasses %s is too large", name.c_str(),
                    source.substr(first, std::min<size_t>(last - first, 64)).c_str());
      }
    }
    // Reading stops at the first character that is not a digit, so "numPasses = 2.5" gives 2.
    return int(value);
  }
  return 1;
}

void CustomInfiller::setupContext_preCompile(CellularInfillerContext &context, int /*brush*/)
{
  context.m_Program.m_CustomSource = m_Source;
}

void CustomInfiller::setupContext_preShader(CellularInfillerContext &context, int brush)
{
  // Looked up before the program begins, so this error has no program to end.
  const EnumerableSettings::NfoPtr density = densitySetting(brush);
  if (density.isNull()) {
    throw Fatal("[CustomInfiller] setting '%s' is not registered",
                ("infill_percentage_" + std::to_string(brush)).c_str());
  }
  context.m_Program.begin();
  int encoding = Enc::e_Constant;
  // Binding the density or setting a parameter may throw; the program is ended before the
  // exception goes on, so it does not stay active.
  try {
    encoding = context.bindSettingUniforms("u_Density", 0, density);
    setParameterUniforms(context, brush);
  } catch (...) {
    context.m_Program.end();
    throw;
  }
  context.m_Program.end();
  // The encoding returned with the uniforms picks the texture, so the two agree. A constant
  // density pushes a null texture, which keeps the slot that setupContext_prePass binds as 0.
  CellularInfillerContext::TexturePtr texture;
  if (encoding == Enc::e_Field) {
    texture = context.fieldTexture(density);
  } else if (encoding == Enc::e_PerLayer) {
    texture = context.perLayerTexture(density);
  }
  context.m_Textures.push_back(texture);
}

void CustomInfiller::setParameterUniforms(CellularInfillerContext &context, int brush) const
{
  const std::map<std::string, ShaderParameterValue> *values = m_Metrics->findBrushShaderParameters(brush, m_Name);
  // Without values for this brush the uniforms keep the defaults written in the shader.
  if (values == nullptr) {
    return;
  }
  const auto &declared = m_Metrics->shaderInfillerParameters();
  const auto declarations = declared.find(m_Name);
  for (const auto &[parameter, value] : *values) {
    Cadmo::GLHelpers::GLParameter uniform;
    uniform.init(context.m_Program.shader(), ("ui_" + parameter).c_str());
    // GLSL compilers drop unused uniforms, so a negative location is normal. It is tested before
    // the declaration, so a value the shader does not use cannot cause the error below.
    if (uniform.location() < 0) {
      continue;
    }
    const ShaderParameter *declaration = nullptr;
    if (declarations != declared.end()) {
      const auto found = declarations->second.find(parameter);
      if (found != declarations->second.end()) {
        declaration = &found->second;
      }
    }
    // The declaration's type tells which member of the value to read, so there is nothing to set
    // without it.
    if (declaration == nullptr) {
      throw Fatal("[CustomInfiller] parameter '%s' of shader infiller '%s' is not declared", parameter.c_str(),
                  m_Name.c_str());
    }
    switch (declaration->type) {
    case EnumerableSettings::e_Bool:
      uniform.set(value.b);
      break;
    case EnumerableSettings::e_Int:
      uniform.set(int(value.i));
      break;
    case EnumerableSettings::e_Float:
      uniform.set(value.f);
      break;
    default:
      // An unsupported type is only reported; the uniform keeps its value and the remaining
      // parameters are still set.
      std::cerr << "[CustomInfiller::setupContext_preShader] Unsupported type of uniform '" << parameter
                << "' in shader infiller '" << m_Name << std::endl;
      break;
    }
  }
}

void CustomInfiller::setupContext_prePass(CellularInfillerContext &context, int pass, int /*slice*/, float /*z*/,
                                          int brush)
{
  context.bindTexture(0);
  Cadmo::GLHelpers::GLParameter passUniform;
  passUniform.init(context.m_Program.shader(), "u_Pass");
  // u_Pass is optional: a shader that does not use it has no location for it.
  if (passUniform.location() >= 0) {
    passUniform.set(pass);
  }
  context.m_Program.u_Nozzle_diameter.set(infillNozzleDiameter(brush));
  context.m_Program.u_Layer_height.set(m_Metrics->z_layer_height_mm);
}
