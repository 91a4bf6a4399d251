// CustomInfiller: the cellular infill whose cell function is the user's GLSL,
// the file "shader.glsl" of a folder of "korvan-infillers". The text defines
// 'vec4 cellular(vec3 world)' (world point in mm, z the layer's height) and may
// use the common declarations, 'uniform int u_Pass' (the pass drawn, from 0),
// parameters 'uniform TYPE ui_NAME = DEFAULT;' whose per-brush values the
// settings hold (setting "<infiller>_<NAME>_<brush>"), and "numPasses = N"
// anywhere (a comment will do) for N passes per layer (1 without it).
#pragma once

#include "gl/CellularInfiller.h"

#include <string>

class CustomInfiller : public CellularInfiller
{
public:
  // Reads "shader.glsl" of the folder; Fatal "Custom infiller, shader file
  // 'shader.glsl' missing in <folder>" when there is none.
  explicit CustomInfiller(const std::string &folder);

  // The text after the last "/" of a folder path (the whole path without one).
  static std::string nameOfFolder(const std::string &folder);
  // The number of the first "numPasses", blanks, "=", blanks, digits in the
  // text (as the ECMAScript search "numPasses\s*=\s*([0-9]+)"), 1 when there is
  // none; Fatal naming the infiller when the number does not fit an int.
  static int passesOfSource(const std::string &source, const std::string &name);

  const std::string &name() const { return m_Name; }
  const std::string &source() const { return m_Source; }

  void setupContext_preCompile(CellularInfillerContext &context, int brush) override;
  // Binds the brush's "infill_percentage_" (Fatal naming it when it is not
  // registered) and sets the parameters' uniforms from the brush's values,
  // once for every layer. A shader without parameters has none to set.
  void setupContext_preShader(CellularInfillerContext &context, int brush) override;
  int numPasses() override { return m_NumPasses; }
  // Binds the density texture and sets u_Pass, u_Nozzle_diameter (the
  // brush's infill extruder, mm) and u_Layer_height (mm).
  void setupContext_prePass(CellularInfillerContext &context, int pass, int slice, float z, int brush) override;

private:
  void setParameterUniforms(CellularInfillerContext &context, int brush) const;

  std::string m_Name;
  std::string m_Source;
  int m_NumPasses = 1;
};
