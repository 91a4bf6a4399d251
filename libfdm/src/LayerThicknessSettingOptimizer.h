// LayerThicknessSettingOptimizer: the optimiser of a per-layer float setting
// (the layer height): runs the adaptive layer-thickness optimisation over the
// scene on a worker thread, shows its progress and result controls and writes
// the chosen solution into the setting as per-layer (bottom, thickness) key
// values. Heights in mm; thicknesses go to the engine in steps of 0.0025 mm.
#pragma once

#include <cstdint>
#include <vector>

#include "AdaptiveSlicingOptimizer.h"
#include "Cadmo/Memory/Pointer.h"
#include "DHAutoPtr.h"
#include "ParameterNfo.h"

class LayerThicknessSettingOptimizer : public SettingOptimizer
{
public:
  using EnginePtr = Cadmo::Memory::Pointer::AutoPtr<AdaptiveSlicingOptimizer>;
  using TreePtr = Cadmo::Memory::Pointer::DHAutoPtr<CSGTree>;
  using NfoPtr = Cadmo::Memory::Pointer::AutoPtr<ParameterNfo>;

  enum e_Mode : int32_t
  {
    e_Smooth = 0,
    e_Optimal = 1,
  };

  static constexpr float e_VoxelSize = 0.25f;   // mm, sampling of the scene
  static constexpr float e_HeightStep = 0.0025f; // mm, one thickness step

  // What a start hands the engine besides the scene.
  struct StartSteps
  {
    int minSteps = 0;
    int maxSteps = 0;
    int maxChange = 0; // -1: no limit between consecutive slices
  };

  LayerThicknessSettingOptimizer();
  // Releases the engine, which waits for a worker still running.
  ~LayerThicknessSettingOptimizer() override;

  // ---- SettingOptimizer ----
  void setParameter(const TreePtr &scene, NfoPtr setting) override;
  bool renderUI(bool &closed, bool &changed) override;
  void reset() override;

  // ---- decisions of the controls, without the interface ----
  // The engine's thickness range and change limit for the heights and mode.
  static StartSteps startSteps(float minHeight, float maxHeight, int32_t mode);
  // The index the slider shows for a solvable range: a third of the way from
  // first to last (towards first) the first time, else 'current' clamped.
  static int32_t solutionIndex(int32_t current, int32_t first, int32_t last);
  // Replaces the setting's key values by the (bottom, thickness) of every
  // slice in single precision and marks the setting modified; false (and
  // nothing changed) for an empty solution or one of more slices than a
  // setting takes per-layer values (SettingValueCheck::MaxPerLayerEntries).
  static bool writeSolution(ParameterNfo &setting, const std::vector<AdaptiveSlicingOptimizer::t_Layer> &slices);
  // Each height into the setting's bounds (a start also lowers a minimum
  // above the maximum to it).
  static void clampHeights(const ParameterNfo &setting, float &minHeight, float &maxHeight);

  // ---- state ----
  const EnginePtr &engine() const { return m_Engine; }
  const NfoPtr &parameter() const { return m_Parameter; }
  const TreePtr &scene() const { return m_Scene; }
  int32_t first() const { return m_First; }
  int32_t last() const { return m_Last; }
  int32_t current() const { return m_Current; }
  void setCurrent(int32_t index) { m_Current = index; }
  bool newResults() const { return m_NewResults; }
  // The steps of the last start.
  const StartSteps &lastStart() const { return m_LastStart; }

  float m_MinHeight = 0.0f;
  float m_MaxHeight = 0.0f;
  int32_t m_Mode = e_Smooth;

  // The part of renderUI after the worker has ended: reads the new results,
  // writes the selected solution when it changed ('sliderMoved') or the
  // results are new; true when the setting was written.
  bool takeResults(bool sliderMoved);

private:
  EnginePtr m_Engine;
  TreePtr m_Scene;
  NfoPtr m_Parameter;
  int32_t m_First = -1;
  int32_t m_Last = -1;
  int32_t m_Current = -1;
  bool m_NewResults = false;
  StartSteps m_LastStart;
};
