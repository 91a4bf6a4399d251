// ApplicationServiceProcessor: one run of an application service, advanced one
// small step at a time on the caller's thread (so that it can check for
// interrupts, redraw and show progress between steps). step() drives the
// run's stage operations as a state machine over e_Step.
#pragma once

#include <any>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Cadmo/Errors/Fatal.h"
#include "DHAutoPtr.h"
#include "SliceContours.h"

class ApplicationService;
class CSGTree;

class ApplicationServiceProcessor
{
public:
  enum e_Step : int32_t
  {
    e_Idle = 0,           // not started, or writing has finished
    e_Slicing = 1,        // slicing steps
    e_Processing = 2,     // toolpath steps
    e_DelayingSaving = 3, // layers ready, no output file given yet
    e_Writing = 4,        // writing steps
  };

  // 'service' made the run and outlives it (may be null); 'outputFile' empty
  // when no file is wanted.
  ApplicationServiceProcessor(ApplicationService *service, const std::string &outputFile);
  virtual ~ApplicationServiceProcessor();

  ApplicationServiceProcessor(const ApplicationServiceProcessor &) = delete;
  ApplicationServiceProcessor &operator=(const ApplicationServiceProcessor &) = delete;

  // ---- virtual operations, in this order ----
  virtual void start(Cadmo::Memory::Pointer::DHAutoPtr<CSGTree> tree) = 0;
  // The contours of every slice once slicing has finished; empty before.
  virtual std::optional<SliceContours> sliceStep() = 0;
  virtual void prepareSlice(SliceContours contours) = 0;
  // Empty, or the finished layers (a vector of counted layers).
  virtual std::any processStep() = 0;
  virtual void setLayers(std::any layers) = 0;
  virtual void writeStep() = 0;
  // Called by step() with a failure of a stage operation; throws it again here.
  virtual void onError(const Cadmo::Errors::Fatal &error);
  virtual void noOperation();
  virtual int numStages() = 0;
  virtual int currentStage() = 0;
  virtual std::string stageName() = 0;
  // In [0, 1].
  virtual float progress() = 0;
  virtual bool isDone() = 0;
  virtual void save() = 0;
  virtual bool hasError();
  // "unknown error" here.
  virtual std::string errorMessage();
  // Draws the run's panel; false here.
  virtual bool drawPanel();
  virtual bool processorFlag();

  // One step of the run: a slicing step (and the preparation of the slices
  // once they are complete), a processing step (and the hand-over of the
  // layers once they are complete) or a writing step, by m_Current; nothing
  // in the resting states. A Fatal thrown by a stage goes to onError.
  void step();

  int32_t current() const { return m_Current; }
  ApplicationService *service() const { return m_Service; }
  const std::filesystem::path &outputFile() const { return m_OutputFile; }

protected:
  int32_t m_Current = e_Idle;
  ApplicationService *m_Service;
  std::filesystem::path m_OutputFile;
};
