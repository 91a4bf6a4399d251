// SynthesisPrograms: the four compute programs of the synthesis optimizer
// (randomize2, upsample2, optimize2, updateResult), compiled once from the
// stored GLSL pieces, each with its uniforms looked up by name. All four run
// work groups of 128 x 1 x 1 invocations over the optimizer's shader storage
// buffers (voxels 0, states 1, parents 2, neighbours 3, planes 4, layers 5,
// texture coordinates 6, orientations 7).
#pragma once

#include "Cadmo/GLHelpers/GLShader.h"

#include <string>

class SynthesisPrograms
{
public:
  typedef Cadmo::GLHelpers::GLCompute GLCompute;
  typedef Cadmo::GLHelpers::GLParameter GLParameter;

  // Copies each unfrozen voxel's choice from its parent.
  struct Upsample2
  {
    GLCompute program;
    GLParameter u_offset, u_size;
  };
  // Draws random choices.
  struct Randomize2
  {
    GLCompute program;
    GLParameter u_randomness, u_normalDeviationAngle;
    GLParameter u_voxelOffset, u_voxelCount, u_planeCount, u_layerCount;
  };
  // One work group per voxel: the best of 128 candidate choices.
  struct Optimize2
  {
    GLCompute program;
    GLParameter u_offset, u_size;
    GLParameter u_exemplar, u_examplarFill;
    GLParameter u_textureScale;
    GLParameter u_planeCount, u_layerCount, u_resolution;
    GLParameter u_normalDeviationAngle, u_colorImpact, u_featureDistanceImpact, u_normalImpact, u_histogramImpact,
      u_borderImpact, u_orientationImpact, u_borderSize;
  };
  // The exemplar texture coordinate of every voxel's choice.
  struct UpdateResult
  {
    GLCompute program;
    GLParameter u_offset, u_size, u_resolution;
    GLParameter u_textureScale;
  };

  // Invocations of one work group (the programs' local size).
  static constexpr int e_WorkGroupSize = 128;

  // Compiles the four programs with the GL context current (GLException on a
  // compile or link failure or a missing uniform).
  SynthesisPrograms();
  ~SynthesisPrograms() = default;
  SynthesisPrograms(const SynthesisPrograms &) = delete;
  SynthesisPrograms &operator=(const SynthesisPrograms &) = delete;

  // The assembled source texts.
  static std::string upsample2Source();
  static std::string randomize2Source();
  static std::string optimize2Source();
  static std::string updateResultSource();

  Upsample2 upsample2;
  Randomize2 randomize2;
  Optimize2 optimize2;
  UpdateResult updateResult;
};
