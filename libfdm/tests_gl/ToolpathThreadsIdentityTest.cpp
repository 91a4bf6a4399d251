// The toolpath stages on several threads write the same G-code as on one:
// every shipped printer, each of its print profiles (and the custom profile)
// and each of its materials, a small cube with a hole printed on 1 and on 4
// threads, and a comb whose travels are routed on several threads, compared
// byte for byte but for the line holding the time of writing.
#include "Cadmo/GLHelpers/SimpleUI.h"

#include "CSGTree.h"
#include "FilamentSlicerProcessor.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"
#include "engine.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using printer_test::CapturedStreams;

class ToolpathThreadsIdentityTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    SimpleUI::init(64, 64, "test", 0, 0, false, false, false);
    std::filesystem::copy(printer_test::shippedAssets() / "korvan-printers",
                          std::filesystem::path(m_Scratch.assetFolder()) / "korvan-printers",
                          std::filesystem::copy_options::recursive);
    CapturedStreams quiet(true);
    m_Service = m_Scratch.makeService();
  }

  // The G-code of 'part' with the toolpath stages on 'threads' threads,
  // without its time stamp; the error text instead when the run failed.
  std::string print(const CSGTree::Holder &part, unsigned threads)
  {
    const std::filesystem::path out = m_Scratch.folder() / "c.gcode";
    std::filesystem::remove(out);
    CapturedStreams streams(true);
    ApplicationService::ProcessorPtr run = m_Service->launch(part, out.string());
    auto *processor = dynamic_cast<FilamentSlicerProcessor *>(run.get());
    if (processor == nullptr) {
      return "no FDM run";
    }
    processor->setThreads(threads);
    for (int i = 0; i < 1000000 && !run->isDone() && !run->hasError(); ++i) {
      run->step();
    }
    if (run->hasError()) {
      return "error: " + run->errorMessage();
    }
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    static const std::regex stamp("; <Korvan [A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{4} [0-9:]{8}>\n");
    return std::regex_replace(text.str(), stamp, "");
  }

  service_test::ServiceScratch m_Scratch{"toolpath_threads"};
  std::unique_ptr<FilamentSlicer> m_Service;
};

void setFloat(FilamentSlicer &service, const std::string &name, float value)
{
  const MetricsFDM::NfoPtr s = service.findSettingData(name);
  if (!s.isNull()) {
    *static_cast<float *>(s->rawptr) = value;
  }
}

TEST_F(ToolpathThreadsIdentityTest, EveryPrinterProfileAndMaterialWritesTheSameGCode)
{
  // A cube with a square hole and a plate over half of the hole: shells,
  // covers, infill, a bridge and a region that splits.
  CSGTree::Holder plate = makeBox(12.0f, 6.0f, 1.0f, true);
  plate->setTransform(Cadmo::Math::translationMatrix(Cadmo::Math::v3f(0.0f, 3.0f, 2.5f)) * plate->transform());
  const CSGTree::Holder part =
      makeBrush(makeUnion(makeDifference({makeBox(12.0f, 12.0f, 6.0f, true), makeBox(5.0f, 5.0f, 8.0f, true)}), plate),
                0);
  const std::filesystem::path fff = printer_test::shippedAssets() / "korvan-printers" / "fff";
  int prints = 0;
  for (const std::filesystem::directory_entry &printer : std::filesystem::directory_iterator(fff)) {
    const std::string name = printer.path().filename().string();
    m_Service->selectPrinter(name);
    const int32_t profiles = int32_t(m_Service->m_Profiles.size());
    const int32_t materials = std::max<int32_t>(1, int32_t(m_Service->m_Materials.size()));
    for (int32_t p = 0; p <= profiles; ++p) {
      for (int32_t m = 0; m < materials; ++m) {
        m_Service->m_SelectedMaterial = m;
        if (p < profiles) {
          m_Service->m_SelectedProfile = p;
          m_Service->applySelectedProfile();
        } else {
          m_Service->applyPrinterDefaults();
          m_Service->updateListSize();
        }
        setFloat(*m_Service, "z_layer_height_mm", 0.3f);
        m_Service->export_gcode_thumbnails = false;
        const std::string one = print(part, 1);
        const std::string many = print(part, 4);
        const std::string label = name + " profile " + std::to_string(p) + " material " + std::to_string(m);
        ASSERT_EQ(one.rfind("error: ", 0), std::string::npos) << label << ": " << one;
        EXPECT_NE(one.find("G1"), std::string::npos) << label;
        EXPECT_TRUE(one == many) << label << ": the G-code on 4 threads differs from that on 1";
        ++prints;
      }
    }
  }
  EXPECT_GT(prints, 2);
}

TEST_F(ToolpathThreadsIdentityTest, ACombsManyTravelsAreRoutedTheSameOnSeveralThreads)
{
  // Forty-five teeth of 1.2 mm (two lines each: rings round every tooth) on a
  // bar: on every layer some fifty travels around six hundred edges, routed
  // on several threads when there are several, and the same routes as on one.
  std::vector<CSGTree::Holder> pieces{makeBox(90.0f, 3.0f, 1.2f, true)};
  for (int k = 0; k < 45; ++k) {
    CSGTree::Holder tooth = makeBox(1.2f, 6.0f, 1.2f, true);
    tooth->setTransform(Cadmo::Math::translationMatrix(Cadmo::Math::v3f(-44.0f + 2.0f * float(k), 4.0f, 0.0f)) *
                        tooth->transform());
    pieces.push_back(tooth);
  }
  const CSGTree::Holder part = makeBrush(makeUnion(pieces), 0);
  m_Service->selectPrinter("Generic");
  setFloat(*m_Service, "z_layer_height_mm", 0.3f);
  m_Service->export_gcode_thumbnails = false;
  const std::string one = print(part, 1);
  ASSERT_EQ(one.rfind("error: ", 0), std::string::npos) << one;
  EXPECT_NE(one.find("G1"), std::string::npos);
  EXPECT_TRUE(one == print(part, 4)) << "the G-code on 4 threads differs from that on 1";
  EXPECT_TRUE(one == print(part, 0)) << "the G-code on every processor differs from that on 1";
}

} // namespace
