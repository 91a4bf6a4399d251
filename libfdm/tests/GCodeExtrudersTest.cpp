// Extruders of the G-code writer: the change between paths, the active
// temperature control of idle extruders and the mixing ratios.
#include "GCodeTestSupport.h"

using namespace gcode_test;

namespace {

using GCodeExtrudersTest = GCodeTest;

// Two 10 mm perimeters meet at (10, 0) on layer 0 to 0.2 mm, the first on extruder 0 and the
// second on extruder 1, so the writer has to change extruders exactly once between them. The test
// pins the order around that change: retract the old extruder, set the feedrate, swap, wait for
// the new one's temperature, move, then prime.
TEST_F(GCodeExtrudersTest, ChangeBetweenPaths)
{
  const Layer::Ptr layer = addLayer(0.0, 0.2);
  addPath(layer, {v2f(0.0f, 0.0f), v2f(10.0f, 0.0f)}, PathType::e_Perimeter, 0);
  addPath(layer, {v2f(10.0f, 0.0f), v2f(20.0f, 0.0f)}, PathType::e_Perimeter, 1);
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  const int swap = run.find("swap_extruder(");
  // The lines at swap - 2 and swap - 1 are read next, so the index has to leave room for them.
  ASSERT_GT(swap, 2);
  EXPECT_TRUE(startsWith(run.lines[size_t(swap) - 2], "retract(0,"));
  EXPECT_EQ(run.lines[size_t(swap) - 1], "set_feedrate(7200)");
  // The five arguments are the old extruder, the new one, and the x, y and z of the change: here
  // 0, 1, 10, 0 and 0.2.
  const std::vector<double> a = arguments(run.lines[size_t(swap)]);
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0], 0.0);
  EXPECT_EQ(a[1], 1.0);
  EXPECT_NEAR(a[2], 10.0, 1e-4);
  EXPECT_NEAR(a[4], 0.2, 1e-9);
  EXPECT_EQ(run.lines[size_t(swap) + 1], "set_and_wait_extruder_temperature(1,205)");
  ASSERT_TRUE(startsWith(run.lines[size_t(swap) + 2], "move_xyz("));
  // The move after the swap goes back to the very position given to swap_extruder, its last three
  // arguments, and is compared without a tolerance.
  EXPECT_EQ(arguments(run.lines[size_t(swap) + 2]), std::vector<double>(a.begin() + 2, a.end()));
  // The search starts at the swap, so a prime of extruder 1 from earlier in the file does not
  // count.
  EXPECT_GT(run.find("prime(1,", swap), swap);
  // begin prepared extruder 1 (selected and retracted) before selecting 0.
  const int select1 = run.find("select_extruder(1)");
  ASSERT_GE(select1, 0);
  EXPECT_TRUE(startsWith(run.lines[size_t(select1) + 1], "retract(1,"));
  // Two lines on means that only the retraction of extruder 1 stands between the two selections.
  EXPECT_EQ(run.find("select_extruder(0)"), select1 + 2);

  // A profile without the callback fails the change, saying why it is needed.
  setPrinter(loggingPrinter("set_and_wait_extruder_temperature = nil\n"));
  const WriterRun missing = writePrint();
  EXPECT_TRUE(missing.failed);
  EXPECT_EQ(missing.error, "[GCode] printer profile lua function 'set_and_wait_extruder_temperature' does not exist! "
                           "A print that changes extruders needs it.");
}

// The look-ahead starts after the path that takes over: A (0), B (1), C (1,
// long), D (0).
class ActiveTemperatureTest : public GCodeTest
{
protected:
  void SetUp() override
  {
    // At 2 degrees per second the 60 degrees from 150 up to 210 take 30 s. At 10 mm/s each
    // millimetre printed takes 0.1 s. The expected temperatures and times in the tests below
    // follow from these numbers.
    GCodeTest::SetUp();
    m_Metrics->enable_active_temperature_control = true;
    m_Metrics->extruder_degrees_per_sec[0] = 2.0f;
    m_Metrics->idle_extruder_temp_degree_c[0] = 150.0f;
    m_Metrics->extruder_temp_degree_c[0] = 210.0f;
    m_Metrics->first_layer_print_speed_mm_per_sec = 10.0f;
  }
  // Extruder 0's command and reheat request when extruder 1 takes over with
  // 'seconds' of printing before extruder 0 is needed again (none: never).
  std::pair<std::vector<std::string>, GCode::Reheat> takeOver(float seconds, bool usedAgain = true)
  {
    // The helper runs several times in one test, so each call starts from an empty print.
    m_Layers.clear();
    const Layer::Ptr layer = addLayer(0.0, 0.2);
    addPath(layer, {v2f(0.0f, 0.0f), v2f(1.0f, 0.0f)}, PathType::e_Perimeter, 0);
    addPath(layer, {v2f(1.0f, 0.0f), v2f(2.0f, 0.0f)}, PathType::e_Perimeter, 1);
    // The length is 10 mm for each second wanted: 300 s gives a path of 3000 mm.
    addPath(layer, {v2f(2.0f, 0.0f), v2f(2.0f + 10.0f * seconds, 0.0f)}, PathType::e_Perimeter, 1);
    if (usedAgain) {
      addPath(layer, {v2f(0.0f, 1.0f), v2f(1.0f, 1.0f)}, PathType::e_Perimeter, 0);
    }
    printer_test::CapturedStreams quiet(true);
    const std::unique_ptr<GCode> writer = makeWriter();
    EXPECT_TRUE(writer->begin(m_Out));
    // Whatever begin queued is dropped, so that the top of the queue read below can only come from
    // the call under test.
    writer->m_ReheatQueue = {};
    // Reheat times are on the writer's clock. A start at 1000 rather than 0 shows that the wait is
    // added to the current time.
    writer->m_Time = 1000.0f;
    writer->m_CurrentTool = 0;
    // Only the text after this position belongs to the call; what begin wrote before it is
    // skipped.
    const std::streampos mark = GCode::s_Output->tellp();
    writer->callSetExtruderTemperature(0, 2);
    // The body is read back through a second stream, which sees the new lines only after they are
    // flushed.
    GCode::s_Output->flush();
    std::ifstream body(writer->m_Body.path());
    body.seekg(mark);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(body, line)) {
      lines.push_back(line);
    }
    // An empty queue has no top to read, so extruder -1 stands for no reheat request.
    const GCode::Reheat reheat = writer->m_ReheatQueue.empty() ? GCode::Reheat{-1.0f, -1, 0.0f}
                                                               : writer->m_ReheatQueue.top();
    return {lines, reheat};
  }
};

TEST_F(ActiveTemperatureTest, IdleExtruderCoolsAndIsReheatedInTime)
{
  // 300 s are enough to reach the idle temperature. Reheating takes 30 s, so it is due 270 s on.
  // Path B would add 0.1 s if it were counted, which the tolerance of 0.01 would show.
  auto [lines, reheat] = takeOver(300.0f);
  EXPECT_EQ(lines, std::vector<std::string>{"set_extruder_temperature(0,150)"});
  EXPECT_EQ(reheat.extruder, 0);
  EXPECT_NEAR(reheat.time, 1000.0f + 270.0f, 0.01f);
  EXPECT_EQ(reheat.temperature, 210.0f);

  // 50 s are too short to cool to 150 and return. Half the time goes to cooling and half to
  // heating: 25 s at 2 degrees per second is 50 degrees, so 210 drops to 160 and the reheat is due
  // after 25 s.
  std::tie(lines, reheat) = takeOver(50.0f);
  EXPECT_EQ(lines, std::vector<std::string>{"set_extruder_temperature(0,160)"});
  EXPECT_NEAR(reheat.time, 1000.0f + 25.0f, 0.01f);

  // An extruder that is not needed again is switched off with temperature 0, and no reheat is
  // queued.
  std::tie(lines, reheat) = takeOver(50.0f, false);
  EXPECT_EQ(lines, std::vector<std::string>{"set_extruder_temperature(0,0)"});
  EXPECT_EQ(reheat.extruder, -1);

  // Needed again right away: kept hot, not switched off.
  std::tie(lines, reheat) = takeOver(0.0f);
  EXPECT_EQ(lines, std::vector<std::string>{"set_extruder_temperature(0,210)"});
}

TEST_F(ActiveTemperatureTest, ReheatIsSentOnceDue)
{
  const Layer::Ptr layer = addLayer(0.0, 0.2);
  addPath(layer, {v2f(0.0f, 0.0f), v2f(1.0f, 0.0f)}, PathType::e_Perimeter, 0);
  addPath(layer, {v2f(1.0f, 0.0f), v2f(2.0f, 0.0f)}, PathType::e_Perimeter, 1);
  // Each path is 100 mm long and takes 10 s at 10 mm/s, which makes the 100 s during which
  // extruder 0 is idle.
  for (int i = 0; i < 10; ++i) {
    addPath(layer, {v2f(2.0f, float(i)), v2f(102.0f, float(i))}, PathType::e_Perimeter, 1);
  }
  addPath(layer, {v2f(0.0f, 20.0f), v2f(1.0f, 20.0f)}, PathType::e_Perimeter, 0);
  const WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  const int cool = run.find("set_extruder_temperature(0,150)");
  const int heat = run.find("set_extruder_temperature(0,210)");
  ASSERT_GT(cool, 0);
  ASSERT_GT(heat, cool);
  // 100 s of printing ahead and 30 s to heat: the reheat falls due 70 s on,
  // after the short path and seven long ones.
  int pathsBefore = 0;
  for (int i = cool; i < heat; ++i) {
    pathsBefore += startsWith(run.lines[size_t(i)], "extruder_start(") ? 1 : 0;
  }
  // Counting printing time alone, 60.1 s have passed after six long paths and 70.1 s after seven,
  // so the due time of 70 s is first reached after the seventh.
  EXPECT_EQ(pathsBefore, 8);
}

// Ratios with per-layer values are sent before every print path, at the
// path's layer.
TEST_F(GCodeExtrudersTest, PerLayerMixingRatiosFollowTheLayers)
{
  ASSERT_NE(m_Metrics->m_MixCountCells[0], nullptr);
  *m_Metrics->m_MixCountCells[0] = 2;
  const MetricsFDM::NfoPtr ratios = m_Metrics->findSettingData("extruder_mix_ratios_0");
  ASSERT_FALSE(ratios.isNull());
  // The keys are heights in mm. The first ratio rises from 0.2 at 0 mm to 0.8 at 1 mm, and the
  // second is what remains to one.
  ratios->key_ratios = {{0.0f, Path::t_Ratios(0.2f)}, {1.0f, Path::t_Ratios(0.8f)}};
  addPath(addLayer(0.0, 0.2), {v2f(0.0f, 0.0f), v2f(10.0f, 0.0f)}, PathType::e_Perimeter);
  const Layer::Ptr top = addLayer(1.0, 1.2);
  addPath(top, {v2f(10.0f, 0.0f), v2f(20.0f, 0.0f)}, PathType::e_Perimeter);
  // A second path on the same layer shows that the ratios are sent again even though they have not
  // changed.
  addPath(top, {v2f(20.0f, 0.0f), v2f(30.0f, 0.0f)}, PathType::e_Perimeter);
  const WriterRun run = writePrint();
  // The values are cleared before the first assertion on the run, because a failing ASSERT returns
  // from the test at once.
  ratios->key_ratios.clear();
  ASSERT_FALSE(run.failed) << run.error;
  const std::vector<std::string> sent = run.matching("set_mixing_ratios(");
  ASSERT_GE(sent.size(), 3u);
  // Only the last three commands are compared, as earlier ones may precede the paths. The first
  // layer gives 0.2 + 0.6 * 0.1 = 0.26, the value at 0.1 mm, the middle of the layer. The top
  // layer lies at or above the last key and keeps 0.8.
  EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()),
            (std::vector<std::string>{"set_mixing_ratios({0.26,0.74})", "set_mixing_ratios({0.8,0.2})",
                                      "set_mixing_ratios({0.8,0.2})"}));
}

TEST_F(GCodeExtrudersTest, MixingRatiosCompleteToOne)
{
  ASSERT_NE(m_Metrics->m_MixCountCells[0], nullptr);
  *m_Metrics->m_MixCountCells[0] = 3;
  // All entries start at 0.9 and only the first two are replaced. The third keeps 0.9, yet the
  // writer has to send 1 - 0.5 - 0.3 = 0.2 in its place.
  m_Metrics->extruder_mix_ratios[0] = Path::t_Ratios(0.9f);
  m_Metrics->extruder_mix_ratios[0][0] = 0.5f;
  m_Metrics->extruder_mix_ratios[0][1] = 0.3f;
  addPath(addLayer(0.0, 0.2), {v2f(0.0f, 0.0f), v2f(10.0f, 0.0f)}, PathType::e_Perimeter);
  WriterRun run = writePrint();
  ASSERT_FALSE(run.failed) << run.error;
  EXPECT_EQ(run.matching("set_mixing_ratios("), std::vector<std::string>{"set_mixing_ratios({0.5,0.3,0.2})"});

  setPrinter(loggingPrinter("set_mixing_ratios = nil\n"));
  run = writePrint();
  // With three components to mix, the absent callback is already noticed by begin, before any step
  // runs.
  EXPECT_FALSE(run.begun);
  // The failure names the setting that needs the callback; it is printed once.
  const std::string missing = "[GCode] printer profile lua function 'set_mixing_ratios' does not exist! The setting "
                              "'extruder_mix_count_0' (3) needs it.";
  EXPECT_EQ(run.error, missing);
  EXPECT_EQ(timesIn(run.err, missing), 1u) << run.err;
}

} // namespace
