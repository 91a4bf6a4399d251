// The FDM run panel: the time and filament texts, the output's proposal and
// filter (G-code, a plugin, a folder output), saving one step a frame under the
// progress bar, failed outputs, and "Close", in a headless ImGui context.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <any>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "FileDialogs.h"
#include "FilamentSlicerProcessor.h"
#include "HeadlessImGui.h"
#include "Localization.h"
#include "PrinterTestHelpers.h"
#include "ServiceTestHelpers.h"

namespace {

using printer_test::CapturedStreams;
using Box = FilamentSlicer::Box;
using Cadmo::Math::v3f;

// Both entry points share proposal and answer, so a test sets answer beforehand and reads back
// what the panel offered. The default empty answer plays a cancelled dialog.
struct TestDialogs : public FileDialogs
{
  std::string open(std::string, const char *, bool) override { return {}; }
  // The parameter hides the member of the same name, hence this->filter for the stored list.
  std::string save(std::string path, const char *filter) override
  {
    proposal = path;
    // The filter is a list of texts each ended by a zero, the list by an empty one.
    this->filter.clear();
    // For "P (*.abc)\0*.abc\0\0" the first pass stores nine characters and skips ten, the second
    // stores "*.abc" and skips six, and the pointer then rests on the empty text that ends the
    // loop. A filter without that closing empty text would be read past its end.
    for (const char *p = filter; *p != '\0'; p += std::strlen(p) + 1) {
      this->filter.push_back(p);
    }
    ++saves;
    return answer;
  }
  // Counted apart from save(), so a test can tell which kind of dialog was used even though both
  // leave their path in proposal.
  std::string chooseFolder(std::string path) override
  {
    proposal = path;
    ++folders;
    return answer;
  }
  std::string answer, proposal;
  std::vector<std::string> filter;
  int saves = 0, folders = 0;
};

// A writer that produces no file and needs three steps. The step count lives in the plugin, not
// here, so a test can still read it once the run has released the writer.
struct StepWriter : public KorvanInterface::IMachineCodeWriter
{
  // Takes over the raw layer set, which is deleted with the writer. The counter is only borrowed
  // and must outlive it.
  explicit StepWriter(KorvanInterface::ILayerSet *layers, int *steps) : layers(layers), steps(steps) {}
  bool open(const std::string &) override { return true; }
  // True means more work remains: the calls return true, true, false as the count goes 1, 2, 3.
  // The count is not reset, so a second writer on the same plugin would finish at its first step.
  bool step() override { return ++*steps < 3; }
  float progress() override { return float(*steps) / 3.0f; }
  std::unique_ptr<KorvanInterface::ILayerSet> layers;
  int *steps;
};

// Hands its own counter to the writers it creates, so it has to stay alive as long as they do. The
// tests declare it before the run for that reason, as locals are destroyed in reverse order.
struct OutputPlugin : public KorvanInterface::IMachineCodePlugin
{
  OutputPlugin(std::string name, std::string extension) : pluginName(std::move(name)), ext(std::move(extension)) {}
  bool init(KorvanInterface::IPluginEnvironment *) override { return true; }
  void release() override {}
  std::string name() const override { return pluginName; }
  std::string identifier() const override { return "00000000-0000-0000-0000-000000000000"; }
  // The extension also decides the kind of dialog: "abc" leads to a save dialog, "DIR" to a folder
  // dialog.
  std::string extension() const override { return ext; }
  KorvanInterface::IMachineCodeWriter *createWriter(KorvanInterface::ILayerSet *layers,
                                                    KorvanInterface::EnumerableSettingsInterface *,
                                                    const std::set<int32_t> &) override
  {
    return new StepWriter(layers, &steps);
  }
  std::string pluginName, ext;
  int steps = 0;
};

// A previewer that only counts its calls.
struct CountingPreviewer : public KorvanInterface::IPathPreviewer
{
  CountingPreviewer(const t_LayerList *layers, MetricsFDM *metrics)
      : IPathPreviewer(layers, t_SupportPtr(), metrics, Cadmo::Geometry::AAB<3, float>(), 0.0f)
  {
  }
  void resize(const Cadmo::Math::v2i &, const Cadmo::Math::v2i &) override { ++calls; }
  void drawUI() override { ++calls; }
  void render(const Cadmo::Math::Matrix4x4<float> &, const Cadmo::Math::Matrix4x4<float> &, bool, bool) override
  {
    ++calls;
  }
  void pick(const Cadmo::Math::v2i &) override { ++calls; }
  // Raised by the four overrides alike, so zero proves that the panel touched the preview in no
  // way.
  int calls = 0;
};

class RunPanelTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    CapturedStreams quiet(true);
    m_Service = m_Scratch.makeService();
  }
  // A finished run waiting for its output file.
  std::unique_ptr<FilamentSlicerProcessor> waiting()
  {
    CapturedStreams quiet(true);
    const Box box(v3f(0.0f), v3f(10.0f, 10.0f, 1.0f));
    // The run gets a plan but a null planner pointer, and the same box twice. The layers come from
    // setLayers() below instead of from real slicing.
    auto run = std::make_unique<FilamentSlicerProcessor>(m_Service.get(), m_Planner.getPlan(), SlicingPlannerPtr(),
                                                         box, box, "");
    // The run's own previewer is not made here: the test's stands in.
    run->m_PathPreviewers.emplace_back(
        "Default", std::make_unique<CountingPreviewer>(&run->m_Layers, m_Service.get()));
    run->setLayers(std::any(std::vector<Layer::Ptr>{Layer::Ptr(new Layer(0, 0.25, 0.0, 0.0, false))}));
    // Setting the layers is what moves the run to the state in which it waits for a file. These
    // are EXPECT checks because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(run->current(), ApplicationServiceProcessor::e_DelayingSaving);
    EXPECT_TRUE(run->isDone());
    // Gives the panel's own copies some content, so that a test can see closePanel() empty them.
    run->m_PanelLayers.push_back(run->m_Layers.front());
    run->m_PanelValues = {1, 2};
    return run;
  }
  // One frame of the panel.
  bool frame(FilamentSlicerProcessor &run)
  {
    m_UI.begin();
    const bool open = run.drawPanel();
    // Looked up while the frame is still open. It stays null until the panel has drawn its window
    // once in this context.
    m_Window = ImGui::FindWindowByName("Paths preview");
    m_UI.end();
    // False once the panel has been closed, which tells the caller to stop drawing it.
    return open;
  }

  // Declared before the service made from it, so it is destroyed after it.
  service_test::ServiceScratch m_Scratch{"run_panel"};
  std::unique_ptr<FilamentSlicer> m_Service;
  UniformSlicingPlanner m_Planner{Box(v3f(0.0f), v3f(10.0f, 10.0f, 1.0f)), 0.25};
  panel_test::HeadlessImGui m_UI;
  ImGuiWindow *m_Window = nullptr;
};

// Leading units that are zero are dropped, but once a larger unit is printed the smaller ones
// follow even at zero. So 3725000 ms, which is 3600000 + 120000 + 5000, ends in "0ms", while 999
// ms shows no minutes or seconds.
TEST(RunPanelTexts, TimesAndLengths)
{
  EXPECT_EQ(FilamentSlicerProcessor::slicingTimeText(3725000), "1h 2m 5s 0ms");
  EXPECT_EQ(FilamentSlicerProcessor::slicingTimeText(60000), "1m 0s 0ms");
  EXPECT_EQ(FilamentSlicerProcessor::slicingTimeText(999), "999ms");
  EXPECT_EQ(FilamentSlicerProcessor::slicingTimeText(75250), "1m 15s 250ms");
  // Print times are in seconds and lose their fraction: 3661.7 counts as 3600 + 60 + 1.
  EXPECT_EQ(FilamentSlicerProcessor::printTimeText(3661.7f), "1h 1m 1s");
  EXPECT_EQ(FilamentSlicerProcessor::printTimeText(59.0f), "59s");
  EXPECT_EQ(FilamentSlicerProcessor::printTimeText(3600.0f), "1h 0m 0s");
  // A negative time marks a value that is not known yet.
  EXPECT_EQ(FilamentSlicerProcessor::printTimeText(-1.0f), "(available after saving)");
  // Lengths are in millimetres and cut, not rounded: 1234.9 becomes 1000 + 230 + 4.
  EXPECT_EQ(FilamentSlicerProcessor::lengthText(1234.9), "1m 23cm 4mm");
  EXPECT_EQ(FilamentSlicerProcessor::lengthText(45.0), "4cm 5mm");
  EXPECT_EQ(FilamentSlicerProcessor::lengthText(7.0), "7mm");
  EXPECT_EQ(FilamentSlicerProcessor::lengthText(1000.0), "1m 0cm 0mm");
}

TEST_F(RunPanelTest, FilamentOfTheUsedExtruders)
{
  auto run = waiting();
  EXPECT_EQ(run->filamentText(), "(available after saving)");
  // Only used extruders count: 1000 + 234.9 = 1234.9. The 50 mm of the third one would turn 23cm
  // into 28cm if it were added. With an index, the text covers that extruder alone.
  run->m_FilamentLengths = {1000.0, 234.9, 50.0};
  run->m_UsedExtruders = {0, 1};
  EXPECT_EQ(run->filamentText(), "1m 23cm 4mm");
  EXPECT_EQ(run->filamentText(1), "23cm 4mm");
  // Two extruders: the header starts closed; the frame still draws.
  CapturedStreams quiet(true);
  EXPECT_TRUE(frame(*run));
  ASSERT_NE(m_Window, nullptr);
  // Without the interactive host's view the preview is not drawn.
  EXPECT_EQ(static_cast<CountingPreviewer &>(*run->m_PathPreviewers.front().second).calls, 0);
}

TEST_F(RunPanelTest, GCodeProposalAndFilter)
{
  auto run = waiting();
  m_Scratch.application().m_FileName = "d/part.lua";
  std::string extension;
  ASSERT_TRUE(run->outputExtension(extension));
  EXPECT_EQ(extension, "gcode");
  const std::string folder = m_Scratch.application().getEnvironment()->scriptPathWithoutExtension();
  // The extension is appended to the full file name, so "part.lua" keeps its own ending, while the
  // directory "d/" gives way to the script's folder.
  EXPECT_EQ(run->saveProposal(extension), folder + "/part.lua.gcode");
  TestDialogs dialogs;
  EXPECT_FALSE(run->savePressed(&dialogs)); // cancelled: nothing changes
  EXPECT_EQ(dialogs.proposal, folder + "/part.lua.gcode");
  EXPECT_EQ(dialogs.filter, (std::vector<std::string>{"G-Code (*.gcode)"}));
  EXPECT_EQ(run->current(), ApplicationServiceProcessor::e_DelayingSaving);
  EXPECT_TRUE(run->outputFile().empty());
  // A cancel must not record a folder, because a recorded one takes the place of the script's
  // folder in later proposals.
  EXPECT_TRUE(m_Service->lastSaveFolder().empty());
  // Without a file name the script's name is used; a last folder wins.
  m_Scratch.application().m_FileName.clear();
  m_Service->setLastSaveFolder("/out");
  EXPECT_EQ(run->saveProposal("gcode"),
            "/out/" + m_Scratch.application().getEnvironment()->scriptBaseName() + ".gcode");
}

TEST_F(RunPanelTest, PluginOutputIsWrittenOneStepAFrameThenClosed)
{
  OutputPlugin plugin("P", "abc");
  m_Service->m_MachineCodePlugins = {&plugin};
  // The value 1 selects the first plugin of the list; the default gave G-code in the test above.
  m_Service->output_machine_code = 1;
  auto run = waiting();
  TestDialogs dialogs;
  dialogs.answer = (m_Scratch.folder() / "out" / "print.abc").string();
  ASSERT_TRUE(run->savePressed(&dialogs));
  EXPECT_EQ(dialogs.filter, (std::vector<std::string>{"P (*.abc)", "*.abc"}));
  // For a file, the remembered folder is its parent.
  EXPECT_EQ(m_Service->lastSaveFolder(), (m_Scratch.folder() / "out").string());
  EXPECT_EQ(run->current(), ApplicationServiceProcessor::e_Writing);
  // Pressing save only opens the writer. The steps are left to the frames, so the window can
  // redraw between them.
  EXPECT_EQ(plugin.steps, 0);
  CapturedStreams quiet(true);
  // Each frame takes one step. The third step returns false, which brings the run to idle, yet
  // that frame still reports the panel as open.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(frame(*run));
    EXPECT_EQ(plugin.steps, i);
  }
  EXPECT_EQ(run->current(), ApplicationServiceProcessor::e_Idle);
  // "Close" releases the output and the layers: it is pressed by the test.
  run->closePanel();
  EXPECT_TRUE(run->m_Layers.empty());
  EXPECT_TRUE(run->m_PanelLayers.empty());
  EXPECT_TRUE(run->m_PanelValues.empty());
  EXPECT_EQ(run->m_MachineCodeWriter, nullptr);
  // Drawn twice to show that a closed panel stays closed and copes with the layers being gone.
  EXPECT_FALSE(frame(*run));
  EXPECT_FALSE(frame(*run));
}

TEST_F(RunPanelTest, FolderOutputsChooseAFolder)
{
  OutputPlugin plugin("Folders", "DIR");
  m_Service->m_MachineCodePlugins = {&plugin};
  m_Service->output_machine_code = 1;
  // A known last folder makes the proposal predictable; the folder dialog gets it as it is, with
  // no file name appended.
  m_Service->setLastSaveFolder("/last");
  auto run = waiting();
  TestDialogs dialogs;
  dialogs.answer = (m_Scratch.folder() / "chosen").string();
  ASSERT_TRUE(run->savePressed(&dialogs));
  EXPECT_EQ(dialogs.folders, 1);
  EXPECT_EQ(dialogs.saves, 0);
  EXPECT_EQ(dialogs.proposal, "/last");
  // The chosen folder is remembered itself, not its parent as with a file.
  EXPECT_EQ(m_Service->lastSaveFolder(), dialogs.answer);
}

TEST_F(RunPanelTest, AnUnknownOutputFormatFailsWithoutADialog)
{
  // No plugin is added here, and 3 selects no known format.
  m_Service->output_machine_code = 3;
  auto run = waiting();
  TestDialogs dialogs;
  // A non-empty answer rules out that the false result comes from a cancelled dialog.
  dialogs.answer = "x";
  CapturedStreams quiet(true);
  EXPECT_FALSE(run->savePressed(&dialogs));
  EXPECT_EQ(dialogs.saves + dialogs.folders, 0);
  EXPECT_TRUE(run->hasError());
  EXPECT_EQ(run->errorMessage(), "Failed to use output format");
  EXPECT_TRUE(frame(*run)); // the panel still draws, with "Close"
}

TEST_F(RunPanelTest, AFailedSaveOffersCloseInsteadOfTheProgressBar)
{
  m_Service->output_machine_code = 0;
  auto run = waiting();
  run->m_Layers.clear();
  run->m_Layers.push_back(Layer::Ptr(new Layer(0, 0.25, 0.0, 0.0, false))); // no paths: nothing to save
  TestDialogs dialogs;
  dialogs.answer = (m_Scratch.folder() / "empty.gcode").string();
  CapturedStreams quiet(true);
  // The result is true because a file was chosen; the failure shows only in hasError(). An unknown
  // format, in contrast, returns false before a dialog opens.
  EXPECT_TRUE(run->savePressed(&dialogs));
  EXPECT_TRUE(run->hasError());
  EXPECT_EQ(run->current(), ApplicationServiceProcessor::e_Writing);
  EXPECT_TRUE(frame(*run));
  EXPECT_EQ(run->current(), ApplicationServiceProcessor::e_Writing); // no writing step taken
}

} // namespace
