// Test doubles of the support structure and cavity interfaces: they record
// the calls they get, in order, and build nothing.
#pragma once

#include <string>
#include <vector>

#include "Cavity.h"
#include "SupportStructure.h"

namespace fdm_test {

// Base: SupportStructure or a structure type derived from it.
template <class Base>
class StubSupportStructureOf : public Base
{
public:
  // Both pointers are borrowed and must outlive the stub, as the destructor still writes through
  // the second one. Either may be null, which turns off the recording or the counting.
  StubSupportStructureOf(std::vector<std::string> *calls = nullptr, bool internal = false, int *deleted = nullptr)
      : m_Calls(calls), m_Internal(internal), m_Deleted(deleted)
  {
  }
  // Counting here lets a test see when its owner destroys the stub; several stubs may share one
  // counter.
  ~StubSupportStructureOf() override
  {
    if (m_Deleted != nullptr) {
      ++*m_Deleted;
    }
  }
  void setMetrics(const MetricsFDM *) override { record("setMetrics"); }
  void setNumSlices(int n) override { record("setNumSlices " + std::to_string(n)); }
  void setOrigin(const float *xy) override
  {
    // Reads two floats and cuts them towards zero, so an origin of (1.9, -0.5) is recorded as
    // "setOrigin 1 0".
    record("setOrigin " + std::to_string(int(xy[0])) + " " + std::to_string(int(xy[1])));
  }
  // std::to_string writes six decimals, so 0.5 appears as "setCleanDistance 0.500000".
  void setCleanDistance(double d) override { record("setCleanDistance " + std::to_string(d)); }
  void setSettings(const EnumerableSettings *) override { record("setSettings"); }
  void setup(const std::vector<ToolpathNode::Ptr> &, const std::vector<ClipperLib::Paths> &,
             const std::vector<OverhangPoint> &, const SlicingPlan &) override
  {
    record("setup");
  }
  // From here to generateSlicePaths nothing is recorded, so these calls never show up between the
  // entries a test compares.
  bool step() override { return true; }
  void printStatistics() override {}
  float progress() override { return 0.0f; }
  bool isInternal() const override { return m_Internal; }
  void generateSlicePaths(int, float, float, ClipperLib::Paths &, ClipperLib::Paths &, const ClipperLib::Paths &,
                          const ClipperLib::Paths &) override
  {
  }

private:
  // The prefix tells two stubs apart when they share one list, which then also shows how their
  // calls interleave, as in "internal setup" followed by "external setup".
  void record(const std::string &call)
  {
    if (m_Calls != nullptr) {
      m_Calls->push_back((m_Internal ? "internal " : "external ") + call);
    }
  }
  std::vector<std::string> *m_Calls;
  bool m_Internal;
  int *m_Deleted;
};

using StubSupportStructure = StubSupportStructureOf<SupportStructure>;

class StubCavity : public Cavity
{
public:
  // Unlike the structure stub, this one needs a list: configure and initialize write to it without
  // a null check, and their entries carry no prefix.
  explicit StubCavity(std::vector<std::string> *calls) : m_Calls(calls) {}
  void configure(const MetricsFDM *) override { m_Calls->push_back("configure"); }
  void initialize(int n) override { m_Calls->push_back("initialize " + std::to_string(n)); }
  void addSlice(int, const ClipperLib::Paths &, const ClipperLib::Paths &) override {}
  void buildSlice(int) override {}
  void classifyAndEmit(int, float, std::vector<Path::Ptr> &, std::vector<PathDependency> &, ClipperLib::Paths &,
                       ClipperLib::Paths &, ClipperLib::Paths &, const MetricsFDM &) override
  {
  }

private:
  std::vector<std::string> *m_Calls;
};

} // namespace fdm_test
