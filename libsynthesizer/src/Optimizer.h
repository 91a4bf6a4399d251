// Optimizer: the GPU side of the synthesis. Holds the voxel hierarchy of a run
// (finest level L down to the root) in eight shader storage buffers, the
// exemplar and its feature-distance map as image pyramids with their textures,
// and runs the four synthesis programs level by level: every voxel ends with a
// choice (one of 26 planes, one of 16,384 layers) and the exemplar texture
// coordinate (texture units, repeating) that the choice gives its cell centre.
// Needs the caller's OpenGL 4.3 context current for its whole life.
//
// Calling order of a run: setTileSizes, setVoxels, setExemplar,
// initPlanesAndLayers, initStates, setChoice, begin, randomize, then per level
// upsample, randomize and optimize any number of times, finish. Calls out of
// order are ignored (passes while stopped, upsample beyond the next level,
// optimize before a level is current or without an exemplar).
#pragma once

#include "ExemplarPyramid.h"
#include "OGLWrappers/Buffer.h"
#include "SynthesisPrograms.h"
#include "SynthesisRecords.h"
#include "VoxelHierarchy.h"

#include "Cadmo/GPUTex/GPUTex.h"
#include "Cadmo/Image/Image.h"

#include <array>
#include <memory>
#include <vector>

class Optimizer
{
public:
  typedef Cadmo::Image::ImageRGB t_Exemplar;
  typedef Cadmo::Image::ImageFloat1 t_Feature;
  // Colour, feature distance, orientation, border, normal, histogram.
  typedef std::array<float, 6> t_Weights;

  // Creates the buffers and compiles the programs (GLException on failure).
  Optimizer();
  ~Optimizer();
  Optimizer(const Optimizer &) = delete;
  Optimizer &operator=(const Optimizer &) = delete;

  void setTileSizes(int reference, int tile);
  // Builds the hierarchy of the voxels of level L (see buildVoxelHierarchy,
  // whose Fatal errors pass on), loads the voxels, parents, neighbours and
  // orientations and sizes the states and texture coordinates; no level is
  // current afterwards.
  void setVoxels(const std::vector<Synthesis::Voxel2> &voxels, int L);
  // The pyramids of the exemplar and of its feature map (same size, else Fatal)
  // and one texture per image (nearest, repeating).
  void setExemplar(const t_Exemplar &exemplar, const t_Feature &feature, float borderSize);
  // The 26 planes and the 16,384 layers.
  void initPlanesAndLayers();
  // While stopped: every state (-1, -1), marker 0 and a seed from the runtime
  // library's generator seeded with 0, kept to 0 ... 32767.
  void initStates();
  // While stopped: the root's choice; makes level 0 current.
  void setChoice(int plane, int layer);
  // Loads the states and binds the buffers; does nothing without voxels,
  // planes or layers.
  void begin();
  // Re-draws the choice of a share of the current level's voxels. With no level
  // current only randomness 1.0 is accepted and makes level 0 current.
  void randomize(float randomness);
  // Copies choices from level - 1 to level and makes it current; only for
  // 1 <= level <= min(L, current + 1).
  void upsample(int level);
  // One pass of optimize2 over the current level, one colour class at a time;
  // the weights are divided by their sum.
  void optimize(const t_Weights &weights);
  // Computes the texture coordinates of every level up to the current one (when
  // running), unbinds the buffers and reads states and coordinates back.
  void finish();

  // Copies of level 'level''s voxels and texture coordinates (empty for a level
  // outside the hierarchy).
  std::vector<Synthesis::Voxel2> levelVoxels(int level) const;
  std::vector<v2f> levelUVs(int level) const;
  // The feature image of the pyramid level used at 'level' (empty without an
  // exemplar).
  t_Feature levelFeatureImage(int level) const;
  int exemplarLevelFor(int level) const;
  // Tile size / reference size.
  float textureScale() const;

  // ---- state, for the driver's tests ----
  int currentLevel() const { return m_CurrentLevel; }
  bool running() const { return m_Running; }
  const Synthesis::VoxelHierarchy &hierarchy() const { return m_Hierarchy; }
  const std::vector<Synthesis::VoxelState> &states() const { return m_States; }
  const std::vector<v2f> &uvs() const { return m_UVs; }
  const std::vector<t_Exemplar> &exemplarPyramid() const { return m_ExemplarPyramid; }
  const std::vector<t_Feature> &featurePyramid() const { return m_FeaturePyramid; }
  const std::vector<Synthesis::Plane> &planes() const { return m_Planes; }
  const std::vector<Synthesis::Layer> &layers() const { return m_Layers; }
  SynthesisPrograms &programs() { return *shaders_; }
  // Work groups of one dispatch (the GL limit at construction); lowered by tests
  // to check that a long run is split.
  int maxWorkGroups() const { return m_MaxWorkGroups; }
  void setMaxWorkGroups(int n) { m_MaxWorkGroups = n < 1 ? 1 : n; }
  // Number of dispatches issued so far.
  int dispatchCount() const { return m_DispatchCount; }

  // The pieces of a run of 'range' dispatched at most 'maxVoxels' voxels at a
  // time, in order.
  static std::vector<Synthesis::VoxelRange> splitRange(const Synthesis::VoxelRange &range, int64_t maxVoxels);

private:
  // Runs 'program' over 'range' in pieces of at most m_MaxWorkGroups groups of
  // 'voxelsPerGroup' voxels, setting the offset and size uniforms of each piece;
  // waits for the GPU and issues a full barrier after each.
  void dispatch(Cadmo::GLHelpers::GLCompute &program, Cadmo::GLHelpers::GLParameter &offset,
                Cadmo::GLHelpers::GLParameter &size, const Synthesis::VoxelRange &range, int voxelsPerGroup);
  void bindTextures(int pyramidLevel);
  void unbindTextures();
  void deleteTextures();

  std::unique_ptr<SynthesisPrograms> shaders_;
  Buffer<Synthesis::Voxel2> m_VoxelBuffer;
  Buffer<Synthesis::VoxelState> m_StateBuffer;
  Buffer<int32_t> m_ParentBuffer;
  Buffer<int32_t> m_NeighborBuffer;
  Buffer<Synthesis::Plane> m_PlaneBuffer;
  Buffer<Synthesis::Layer> m_LayerBuffer;
  Buffer<v2f> m_UVBuffer;
  Buffer<v4f> m_OrientationBuffer;

  Synthesis::VoxelHierarchy m_Hierarchy;
  std::vector<v4f> m_Orientations;
  std::vector<Synthesis::VoxelState> m_States;
  std::vector<v2f> m_UVs;
  std::vector<Synthesis::Plane> m_Planes;
  std::vector<Synthesis::Layer> m_Layers;

  std::vector<t_Exemplar> m_ExemplarPyramid;
  std::vector<t_Feature> m_FeaturePyramid;
  std::vector<std::unique_ptr<Cadmo::GPUTex::Tex2D<v3b>>> m_ExemplarTextures;
  std::vector<std::unique_ptr<Cadmo::GPUTex::Tex2D<Cadmo::Math::Tuple<float, 1>>>> m_FeatureTextures;

  int m_CurrentLevel = -1;
  bool m_Running = false;
  // The states buffer holds states loaded by begin since the last setVoxels.
  bool m_StatesLoaded = false;
  int m_NeighborhoodSize = 5;
  int m_PlaneCount = 0;
  int m_LayerCount = 0;
  float m_NormalDeviationAngle = 0.8f;
  float m_BorderSize = 0.0f;
  int m_ReferenceSize = 1000;
  int m_TileSize = 1000;
  int m_MaxWorkGroups = 65535;
  int m_DispatchCount = 0;
};
