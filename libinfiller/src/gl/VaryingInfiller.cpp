/*
 * Drives a three-pass band pattern whose spacing comes from the brush's density. The density is
 * bound once as a uniform or texture on unit 0, and each pass then sets its own band direction and
 * a phase proportional to the layer height.
 */
#include "gl/VaryingInfiller.h"


#include "Cadmo/Errors/Fatal.h"

#include <string>

using Cadmo::Math::v2f;

const VaryingInfiller::Pass VaryingInfiller::Passes[3] = {
  {v2f(0.70710677f, 0.70710677f), 1.0f},
  {v2f(-0.70710677f, 0.70710677f), 1.0f},
  {v2f(0.0f, 1.0f), -1.0f},
};

void VaryingInfiller::setupContext_preCompile(CellularInfillerContext &context, int /*brush*/)
{
  context.m_Program.m_UseVaryingBlock = true;
}

void VaryingInfiller::setupContext_preShader(CellularInfillerContext &context, int brush)
{
  const EnumerableSettings::NfoPtr density = densitySetting(brush);
  if (density.isNull()) {
    throw Cadmo::Errors::Fatal("[VaryingInfiller] setting '%s' is not registered",
                               ("infill_percentage_" + std::to_string(brush)).c_str());
  }
  context.addDensityTexture("u_Density", density);
}

void VaryingInfiller::setupContext_prePass(CellularInfillerContext &context, int pass, int /*slice*/, float z,
                                           int /*brush*/)
{
  // A pass outside 0 to 2 keeps the direction and phase set before; the density texture is bound
  // in either case.
  if (pass >= 0 && pass < 3) {
    context.m_Program.u_Dir.set(Passes[pass].dir);
    context.m_Program.u_Phase.set(Passes[pass].phaseSign * z);
  }
  context.bindTexture(0);
}
