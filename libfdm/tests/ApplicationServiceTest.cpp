// ApplicationService and ApplicationServiceProcessor: the base service's
// answers, and the step driver over a run whose stages are scripted.
#include <gtest/gtest.h>

#include <any>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationService.h"
#include "ApplicationServiceProcessor.h"
#include "CSGTree.h"

namespace {

// Checks the base service's default answers and the step driver of the processor, with no slicer
// or printer behind it. The driver is exercised through a scripted subclass that logs its stage
// calls and itself moves m_Current on, since step() chooses the stage from that state. A run goes
// from start() through slicing, processing and writing to idle, and a step that finishes a stage
// also hands the result on, so sliceStep and prepareSlice can share one step. Failures are
// scripted by stage name and either thrown again by the base onError or collected by an override.
class BareService : public ApplicationService
{
public:
  BareService() : ApplicationService(nullptr) {}
  void prepareLaunch() override {}
};

TEST(ApplicationService, BaseAnswers)
{
  BareService service;
  EXPECT_EQ(service.name(), "NoService");
  EXPECT_EQ(service.title(), "No Name");
  EXPECT_EQ(service.description(), "No Description");
  EXPECT_EQ(service.category(), "No Group");
  EXPECT_EQ(service.extension(), "");
  EXPECT_FALSE(service.serviceFlag());
  EXPECT_EQ(service.application(), nullptr);
  // Even with a null tree the base launch must return a null processor instead of failing.
  EXPECT_TRUE(service.launch(ApplicationService::TreePtr(), "out.gcode").isNull());

  // The flags start true so that the check below sees them being cleared, not merely left alone.
  bool a = true, b = true, c = true;
  std::string label;
  service.drawSettingsPanel(a, b, c, label);
  EXPECT_FALSE(a || b || c);
  EXPECT_EQ(label, "Advanced");

  // Destroyed through its registry, as a whole.
  EnumerableSettings *registry = new BareService;
  // Deleting through the base pointer is defined only while EnumerableSettings has a virtual
  // destructor.
  delete registry;
}

// A run whose stages record their calls; sliceStep yields contours on its
// 'sliceSteps'-th call, processStep layers on its 'processSteps'-th, and a
// stage named in 'failIn' throws.
class ScriptedRun : public ApplicationServiceProcessor
{
public:
  explicit ScriptedRun(const std::string &output = "") : ApplicationServiceProcessor(nullptr, output) {}

  // The tree is ignored, which lets the tests start a run with an empty pointer.
  void start(Cadmo::Memory::Pointer::DHAutoPtr<CSGTree>) override { m_Current = e_Slicing; }
  std::optional<SliceContours> sliceStep() override
  {
    // Logged before fail(), so a stage that throws still shows up in the calls.
    calls.push_back("sliceStep");
    fail("sliceStep");
    // With sliceSteps = 3 the counter reads 1, 2, 3: two empty answers, then the contours.
    if (++slices < sliceSteps) {
      return std::nullopt;
    }
    SliceContours contours;
    // Two slices give the log entry "prepareSlice 2", which shows that these contours are the ones
    // the driver passed on.
    contours.slices.allocate(2);
    contours.mmPerInt = 0.001f;
    return contours;
  }
  void prepareSlice(SliceContours contours) override
  {
    calls.push_back("prepareSlice " + std::to_string(contours.slices.size()));
    fail("prepareSlice");
    m_Current = e_Processing;
  }
  std::any processStep() override
  {
    calls.push_back("processStep");
    fail("processStep");
    // An any without a value tells the driver that processing is not finished, as nullopt does for
    // slicing.
    if (++processed < processSteps) {
      return std::any();
    }
    return std::any(std::vector<int>{1, 2, 3});
  }
  void setLayers(std::any layers) override
  {
    // The cast must name the exact type that processStep stores; any other type throws
    // std::bad_any_cast.
    calls.push_back("setLayers " + std::to_string(std::any_cast<std::vector<int>>(layers).size()));
    // Without an output file there is nowhere to write yet, so the run parks in e_DelayingSaving
    // instead of going on to writeStep.
    m_Current = outputFile().empty() ? e_DelayingSaving : e_Writing;
  }
  void writeStep() override
  {
    calls.push_back("writeStep");
    fail("writeStep");
    m_Current = e_Idle;
  }
  int numStages() override { return 1; }
  int currentStage() override { return 0; }
  std::string stageName() override { return "scripted"; }
  float progress() override { return 0.0f; }
  // A run parked in e_DelayingSaving does not count as done, so a loop on isDone() ends only when
  // an output file was given.
  bool isDone() override { return m_Current == e_Idle; }
  void save() override {}

  // Takes a plain integer so that tests can also set values that match no stage, such as 7 or -1.
  void setCurrent(int32_t step) { m_Current = step; }
  void fail(const std::string &stage)
  {
    // The default empty failIn equals no stage name, so nothing fails unless a test asks for it.
    if (stage == failIn) {
      throw Cadmo::Errors::Fatal("%s failed", stage.c_str());
    }
  }

  std::vector<std::string> calls;
  int sliceSteps = 1, processSteps = 1, slices = 0, processed = 0;
  std::string failIn;
};

// A run that reports its failures instead of throwing them again.
class RecordingRun : public ScriptedRun
{
public:
  // Returning normally here is what keeps step() from throwing; the base version throws the error
  // again.
  void onError(const Cadmo::Errors::Fatal &error) override { errors.push_back(error.message()); }
  std::vector<std::string> errors;
};

TEST(ApplicationServiceProcessor, BaseAnswers)
{
  ScriptedRun run("out.gcode");
  EXPECT_EQ(run.current(), ApplicationServiceProcessor::e_Idle);
  EXPECT_EQ(run.service(), nullptr);
  EXPECT_EQ(run.outputFile().string(), "out.gcode");
  EXPECT_FALSE(run.hasError());
  EXPECT_EQ(run.errorMessage(), "unknown error");
  EXPECT_FALSE(run.drawPanel());
  EXPECT_TRUE(run.processorFlag());
}

TEST(ApplicationServiceProcessor, RestingStatesDoNothing)
{
  for (int32_t state : {0, 3, 7, -1}) {
    ScriptedRun run;
    run.setCurrent(state);
    run.step();
    EXPECT_TRUE(run.calls.empty()) << state;
    EXPECT_EQ(run.current(), state);
  }
}

TEST(ApplicationServiceProcessor, DrivesAWholeRun)
{
  ScriptedRun run("out.gcode");
  run.sliceSteps = 3;
  run.processSteps = 2;
  run.start({});
  while (!run.isDone()) {
    run.step();
  }
  EXPECT_EQ(run.calls, std::vector<std::string>({"sliceStep", "sliceStep", "sliceStep", "prepareSlice 2",
                                                 "processStep", "processStep", "setLayers 3", "writeStep"}));
}

TEST(ApplicationServiceProcessor, WithoutAnOutputFileTheRunWaitsForOne)
{
  ScriptedRun run;
  run.start({});
  // The first step slices and prepares, the second processes and sets the layers.
  run.step();
  run.step();
  EXPECT_EQ(run.current(), ApplicationServiceProcessor::e_DelayingSaving);
  // A further step must add no call while the run waits for its file.
  run.step();
  EXPECT_EQ(run.calls, std::vector<std::string>({"sliceStep", "prepareSlice 2", "processStep", "setLayers 3"}));
}

TEST(ApplicationServiceProcessor, UnfinishedSlicingPreparesNothing)
{
  ScriptedRun run;
  run.sliceSteps = 2;
  run.start({});
  run.step();
  EXPECT_EQ(run.calls, std::vector<std::string>({"sliceStep"}));
  EXPECT_EQ(run.current(), ApplicationServiceProcessor::e_Slicing);
}

TEST(ApplicationServiceProcessor, FailuresReachOnErrorOnce)
{
  for (const char *stage : {"sliceStep", "prepareSlice", "processStep", "writeStep"}) {
    SCOPED_TRACE(stage);
    RecordingRun run;
    run.failIn = stage;
    run.start({});
    // State 1 covers both sliceStep and prepareSlice because they run in the same step; 2 leads to
    // processStep and 4 to writeStep.
    run.setCurrent(std::string(stage) == "processStep" ? 2 : std::string(stage) == "writeStep" ? 4 : 1);
    EXPECT_NO_THROW(run.step());
    EXPECT_EQ(run.errors, std::vector<std::string>({std::string(stage) + " failed"}));
  }
}

TEST(ApplicationServiceProcessor, BaseOnErrorThrowsAgain)
{
  ScriptedRun run;
  run.failIn = "sliceStep";
  run.start({});
  try {
    run.step();
    FAIL() << "no Fatal";
  } catch (const Cadmo::Errors::Fatal &error) {
    EXPECT_STREQ(error.message(), "sliceStep failed");
  }
}

TEST(ApplicationServiceProcessor, OtherExceptionsLeaveStep)
{
  // Derives from RecordingRun so that a wrong detour through onError would leave an entry in
  // errors.
  class Throwing : public RecordingRun
  {
  public:
    std::optional<SliceContours> sliceStep() override { throw std::runtime_error("other"); }
  };
  Throwing run;
  run.start({});
  EXPECT_THROW(run.step(), std::runtime_error);
  EXPECT_TRUE(run.errors.empty());
}

} // namespace
