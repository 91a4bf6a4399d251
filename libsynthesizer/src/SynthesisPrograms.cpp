/*
 * Puts together the GLSL text of four compute programs from shared pieces, then compiles them and
 * looks up their uniforms. Each source function names its pieces in order, the shared ones first
 * and the program's own last, because GLSL needs a declaration ahead of its use. The constructor
 * initialises each program before its uniforms, which are found by name in the linked program.
 */
#include "SynthesisPrograms.h"

#include "Cadmo/GLHelpers/ShaderSource.h"

#include <initializer_list>

namespace {
#include "synthesizer/synthesis_programs_pieces.inc"

// The decoded pieces, one line break between two of them.
std::string assemble(std::initializer_list<const char *> pieces)
{
  std::string text;
  for (const char *piece : pieces) {
    // Breaks go only between pieces, so nothing comes ahead of the first one: \"a\" and \"b\" give
    // \"a\", a line break, \"b\".
    if (!text.empty())
      text += "\n";
    text += Cadmo::GLHelpers::loadShaderSource(piece);
  }
  return text;
}

} // namespace

std::string SynthesisPrograms::upsample2Source()
{
  return assemble({synthesis_programs_header, synthesis_programs_records, synthesis_programs_upsample2});
}

std::string SynthesisPrograms::randomize2Source()
{
  return assemble({synthesis_programs_header, synthesis_programs_records, synthesis_programs_math,
                   synthesis_programs_random, synthesis_programs_planes, synthesis_programs_randomize2});
}

std::string SynthesisPrograms::optimize2Source()
{
  return assemble({synthesis_programs_header, synthesis_programs_records, synthesis_programs_math,
                   synthesis_programs_random, synthesis_programs_planes, synthesis_programs_volume,
                   synthesis_programs_optimize2});
}

// Takes the volume piece as optimize2 does, but not the random one.
std::string SynthesisPrograms::updateResultSource()
{
  return assemble({synthesis_programs_header, synthesis_programs_records, synthesis_programs_math,
                   synthesis_programs_planes, synthesis_programs_volume, synthesis_programs_updateResult});
}

SynthesisPrograms::SynthesisPrograms()
{
  upsample2.program.init(upsample2Source().c_str());
  upsample2.u_offset.init(upsample2.program, "u_offset");
  upsample2.u_size.init(upsample2.program, "u_size");

  Randomize2 &r = randomize2;
  r.program.init(randomize2Source().c_str());
  r.u_randomness.init(r.program, "u_randomness");
  r.u_normalDeviationAngle.init(r.program, "u_normalDeviationAngle");
  // The range uniforms have names of their own here, u_offset and u_size in the other three
  // programs.
  r.u_voxelOffset.init(r.program, "u_voxelOffset");
  r.u_voxelCount.init(r.program, "u_voxelCount");
  r.u_planeCount.init(r.program, "u_planeCount");
  r.u_layerCount.init(r.program, "u_layerCount");

  Optimize2 &o = optimize2;
  o.program.init(optimize2Source().c_str());
  o.u_offset.init(o.program, "u_offset");
  o.u_size.init(o.program, "u_size");
  o.u_exemplar.init(o.program, "u_exemplar");
  // The spelling has to match the GLSL text; changed only here, the lookup would no longer find
  // the uniform.
  o.u_examplarFill.init(o.program, "u_examplarFill");
  o.u_textureScale.init(o.program, "u_textureScale");
  o.u_planeCount.init(o.program, "u_planeCount");
  o.u_layerCount.init(o.program, "u_layerCount");
  o.u_resolution.init(o.program, "u_resolution");
  o.u_normalDeviationAngle.init(o.program, "u_normalDeviationAngle");
  o.u_colorImpact.init(o.program, "u_colorImpact");
  o.u_featureDistanceImpact.init(o.program, "u_featureDistanceImpact");
  o.u_normalImpact.init(o.program, "u_normalImpact");
  o.u_histogramImpact.init(o.program, "u_histogramImpact");
  o.u_borderImpact.init(o.program, "u_borderImpact");
  o.u_orientationImpact.init(o.program, "u_orientationImpact");
  o.u_borderSize.init(o.program, "u_borderSize");

  UpdateResult &u = updateResult;
  u.program.init(updateResultSource().c_str());
  u.u_offset.init(u.program, "u_offset");
  u.u_size.init(u.program, "u_size");
  // Uniform values belong to one program, so the resolution and the texture scale have to be set
  // here as well as in optimize2.
  u.u_resolution.init(u.program, "u_resolution");
  u.u_textureScale.init(u.program, "u_textureScale");
}
