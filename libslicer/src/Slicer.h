// Slicer: the common interface of the incremental slicers that turn a shape
// into closed contours per slice and brush. A run lives in a Slicer::Step made
// by the slicer's own start operation; the caller calls step until it returns
// true, then reads m_Contours (integer points in units of m_MmPerInt mm),
// m_Warnings and mmPerInt, and deletes the step with deleteStep.
#pragma once

#include "Cadmo/Math/Tuple.h"
#include "Cadmo/Memory/Array.h"

#include <string>
#include <vector>

// One closed contour of one slice. The polygon slicers never repeat the first
// point (the closing edge is implied); the dexel slicer repeats it as the last.
// Outer boundaries run counter-clockwise seen from above, holes clockwise.
struct SliceContour
{
  int brush = 0;                                 // 0 to 255
  std::vector<Cadmo::Math::Tuple<int, 2>> points; // units of the slicer's m_MmPerInt
};

class Slicer
{
public:
  // The state of one run; each slicer derives its own.
  class Step
  {
  public:
    virtual ~Step();
  };

  // mmPerInt: the initial grid scale (0.001 mm for the polygon slicers).
  explicit Slicer(float mmPerInt = 0.001f);
  virtual ~Slicer();
  Slicer(const Slicer &) = delete;
  Slicer &operator=(const Slicer &) = delete;

  // Advances the run; true when it is complete and the output is filled. May
  // throw Cadmo::Errors::Fatal, which abandons the run.
  virtual bool step(Step *st) = 0;
  // Deletes the step (nothing for a null one) and sets the pointer to null.
  virtual void deleteStep(Step *&st);
  virtual int numStages() const = 0;
  // 0 to numStages() - 1.
  virtual int currentStage(const Step *st) const = 0;
  virtual std::string stageName(const Step *st) const = 0;
  // 0 to 1 within the current stage.
  virtual float stageProgress(const Step *st) const = 0;
  // The grid scale in mm per integer unit, for reading and writing.
  virtual float &mmPerInt();

  // Entry k: every contour of output slice k, of every brush.
  Cadmo::Memory::Array::Array<std::vector<SliceContour>> m_Contours;
  // Lines (each ended by '\n') the user should see after the run.
  std::string m_Warnings;
  float m_MmPerInt;
};
