/*
 * Holds the catalogue rows of the programs that read results back from the fragment table, each a
 * static built on first use and handed out by reference to its wrapper class.
 */
#include "CSGQueryPrograms.h"

namespace {
#include "gl/csg_boxreduce_pieces.inc"
#include "gl/csg_getfrags_pieces.inc"
#include "gl/csg_volume_compute_pieces.inc"
} // namespace

namespace AutoBindShader {

// This row takes neither the library part nor any flags, since it names box inputs and outputs and
// none of the record uniforms.
const CSGProgramRow &csgBoxReduceRow()
{
  static const CSGProgramRow row = {
    "csg_boxreduce",
    CSGVertex::ScreenQuad,
    0,
    {CSGPart::stored(csg_boxreduce_main)},
    {"u_Model", "u_View", "u_Projection", "u_BoxIn", "u_BoxOut", "V", "V_prev", "MAX_POSSIBLE_DEPTH"},
    {},
    {},
    {},
  };
  return row;
}

const CSGProgramRow &csgVolumeComputeRow()
{
  static const CSGProgramRow row = {
    "csg_volume_compute",
    CSGVertex::ScreenQuad,
    CSG_IMAGE_LOAD_STORE | CSG_GPU_SHADER5,
    {CSGPart::library(), CSGPart::stored(csg_volume_compute_main)},
    {"u_Model", "u_View", "u_Projection", "V", "u_Records", "u_NumInserted", "u_MaxFragments", "u_Interrupted",
     "u_Volume"},
    {},
    {},
    {},
  };
  return row;
}

// Unlike the other two rows it uses the model-space vertex stage, not a screen quad. As in the
// volume row, the library precedes the main part, which can then use its declarations.
const CSGProgramRow &csgGetFragsRow()
{
  static const CSGProgramRow row = {
    "csg_getfrags",
    CSGVertex::ModelSpace,
    CSG_IMAGE_LOAD_STORE | CSG_GPU_SHADER5,
    {CSGPart::library(), CSGPart::stored(csg_getfrags_main)},
    {"u_Model", "u_View", "u_Projection", "V", "u_Records", "u_NumInserted", "u_MaxFragments", "u_Interrupted",
     "u_Destination", "u_XMin", "u_YMin", "u_ZMin", "u_XMax", "u_YMax", "u_ZMax", "u_ZRes", "u_MaxNumFrags",
     "u_Transform", "u_NumFrags"},
    {},
    {},
    {},
  };
  return row;
}

} // namespace AutoBindShader
