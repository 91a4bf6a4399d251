// The window procedure and the monitor choice of SimpleUI (no context needed).
#include "Cadmo/GLHelpers/SimpleUI.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using SimpleUI::Message;

namespace {

// Feeds hand-made messages to SimpleUI::windowProc and checks which callbacks they reach and with
// what values. Each recorder appends one line of text to this list, so a test compares order,
// arguments and number of calls at once. The callbacks are process-wide pointers, so the fixture
// clears the list and installs all recorders anew before each test. The monitor test works without
// the fixture: it calls the selection directly and compares the rectangle and the text on stderr.
std::vector<std::string> g_Calls;

void recordKeyPressed(unsigned char c) { g_Calls.push_back("key " + std::to_string(int(c))); }
void recordKeyUnpressed(unsigned char c) { g_Calls.push_back("keyup " + std::to_string(int(c))); }
void recordSpecialPressed(unsigned c) { g_Calls.push_back("special " + std::to_string(c)); }
void recordSpecialUnpressed(unsigned c) { g_Calls.push_back("specialup " + std::to_string(c)); }
void recordButton(unsigned x, unsigned y, unsigned b, unsigned s)
{
  g_Calls.push_back("button " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(b) + " " +
                    std::to_string(s));
}
void recordMotion(unsigned x, unsigned y) { g_Calls.push_back("motion " + std::to_string(x) + " " + std::to_string(y)); }
void recordWheel(int d) { g_Calls.push_back("wheel " + std::to_string(d)); }
void recordDrop(int count, char **files)
{
  std::string s = "drop " + std::to_string(count);
  for (int i = 0; i < count; ++i)
    s += std::string(" ") + files[i];
  // Adds a mark for a null array, so the expected "drop 0" also demands a valid pointer when no
  // file was dropped.
  s += files ? "" : " null";
  g_Calls.push_back(s);
}
void recordRender() { g_Calls.push_back("render"); }
// The elapsed time varies from run to run, so only whether it is above zero is recorded.
void recordAnimate(double, float elapsed) { g_Calls.push_back(elapsed > 0 ? "animate" : "animate 0"); }
void recordReshape(unsigned w, unsigned h) { g_Calls.push_back("reshape " + std::to_string(w) + " " + std::to_string(h)); }

class SimpleUIMessages : public ::testing::Test
{
protected:
  void SetUp() override
  {
    g_Calls.clear();
    SimpleUI::onKeyPressed = recordKeyPressed;
    SimpleUI::onKeyUnpressed = recordKeyUnpressed;
    SimpleUI::onSpecialKeyPressed = recordSpecialPressed;
    SimpleUI::onSpecialKeyUnpressed = recordSpecialUnpressed;
    SimpleUI::onMouseButtonPressed = recordButton;
    SimpleUI::onMouseMotion = recordMotion;
    SimpleUI::onMouseWheel = recordWheel;
    SimpleUI::onDragDrop = recordDrop;
    SimpleUI::onRender = recordRender;
    SimpleUI::onAnimate = recordAnimate;
    SimpleUI::onReshape = recordReshape;
    // One test installs a hook that swallows messages; without this reset it would stay in force
    // for the tests after it.
    SimpleUI::onMessage = nullptr;
  }
  // Builds a key message from the key code and the text it produces; keys such as F5 or the arrows
  // have an empty text.
  static Message key(SimpleUI::MessageType type, unsigned vk, const std::string &text)
  {
    Message m;
    m.type = type;
    m.virtualKey = vk;
    m.text = text;
    return m;
  }
};

} // namespace

TEST_F(SimpleUIMessages, KeysBecomeCharactersOrSpecialKeys)
{
  struct Case
  {
    SimpleUI::MessageType type;
    unsigned vk;
    const char *text;
    // The single call expected, or an empty string for none. Function keys count from 0x70, so
    // 0x74 is F5 and gives 5, and 0x7B gives 12. Tab is uneven: its press is special key 26, its
    // release the plain character 9. Backspace is special both ways, Return a plain character.
    const char *expected;
  } cases[] = {
    {SimpleUI::MsgKeyDown, 0x41, "a", "key 97"},
    {SimpleUI::MsgKeyUp, 0x41, "a", "keyup 97"},
    {SimpleUI::MsgKeyDown, 0x09, "\t", "special 26"},
    {SimpleUI::MsgKeyUp, 0x09, "\t", "keyup 9"},
    {SimpleUI::MsgKeyDown, 0x08, "\b", "special 28"},
    {SimpleUI::MsgKeyUp, 0x08, "\b", "specialup 28"},
    {SimpleUI::MsgKeyDown, 0x0D, "\r", "key 13"},
    {SimpleUI::MsgKeyDown, 0x74, "", "special 5"},
    {SimpleUI::MsgKeyUp, 0x7B, "", "specialup 12"},
    {SimpleUI::MsgKeyDown, 0x25, "", "special 16"},
    {SimpleUI::MsgKeyDown, 0xA5, "", "special 24"},
    {SimpleUI::MsgKeyDown, 0x2E, "", "special 127"},
    {SimpleUI::MsgKeyDown, 0x14, "", ""}, // caps lock: no special code
  };
  for (const Case &c : cases) {
    g_Calls.clear();
    // Returns 0 even for caps lock, which reaches no callback: the message still counts as
    // handled.
    EXPECT_EQ(SimpleUI::windowProc(key(c.type, c.vk, c.text)), 0);
    std::string got = g_Calls.empty() ? "" : g_Calls[0];
    EXPECT_EQ(got, c.expected) << c.vk;
    // Only the first call is compared above, so this rules out a key that is reported both as a
    // character and as a special key.
    EXPECT_LE(g_Calls.size(), 1u);
  }
}

TEST_F(SimpleUIMessages, MouseMessages)
{
  const SimpleUI::MessageType types[] = {SimpleUI::MsgLButtonDown, SimpleUI::MsgLButtonUp,
                                         SimpleUI::MsgMButtonDown, SimpleUI::MsgMButtonUp,
                                         SimpleUI::MsgRButtonDown, SimpleUI::MsgRButtonUp,
                                         SimpleUI::MsgMouseMove};
  for (SimpleUI::MessageType t : types) {
    Message m;
    m.type = t;
    m.x = 3;
    // 70000 - 65536 = 4464 is what the callbacks receive.
    m.y = 70000; // beyond 16 bits: the low word
    SimpleUI::windowProc(m);
  }
  Message wheel;
  wheel.type = SimpleUI::MsgMouseWheel;
  wheel.wheelDelta = -120;
  SimpleUI::windowProc(wheel);
  // The last two numbers are the button (1 left, 2 middle, 4 right) and the state (1 down, 2 up).
  // The wheel delta keeps its sign and is not divided into steps.
  std::vector<std::string> expected = {"button 3 4464 1 1", "button 3 4464 1 2", "button 3 4464 2 1",
                                       "button 3 4464 2 2", "button 3 4464 4 1", "button 3 4464 4 2",
                                       "motion 3 4464",     "wheel -120"};
  EXPECT_EQ(g_Calls, expected);
}

TEST_F(SimpleUIMessages, DroppedFilesArriveAsText)
{
  Message none;
  none.type = SimpleUI::MsgDropFiles;
  SimpleUI::windowProc(none);
  Message two = none;
  two.files = {"/tmp/a.stl", "b.obj"};
  SimpleUI::windowProc(two);
  std::vector<std::string> expected = {"drop 0", "drop 2 /tmp/a.stl b.obj"};
  EXPECT_EQ(g_Calls, expected);
}

TEST_F(SimpleUIMessages, PaintRendersEveryTimeAndAnimatesWhenTimeAdvanced)
{
  Message paint;
  paint.type = SimpleUI::MsgPaint;
  SimpleUI::windowProc(paint);
  // Long enough for the clock to advance, so the second paint sees an elapsed time above zero.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  SimpleUI::windowProc(paint);
  // Without an update region the paint must add no call at all, so the list still ends with the
  // second paint.
  paint.hasUpdateRegion = false;
  SimpleUI::windowProc(paint);
  // The first paint sets the previous time to now, so it may animate only
  // when the clock ticked in between.
  ASSERT_GE(g_Calls.size(), 3u);
  EXPECT_EQ(g_Calls.back(), "render");
  // Animation comes before rendering within one paint, so the frame shows the advanced state.
  EXPECT_EQ(g_Calls[g_Calls.size() - 2], "animate");
  EXPECT_EQ(std::count(g_Calls.begin(), g_Calls.end(), "render"), 2);
}

TEST_F(SimpleUIMessages, SizeCloseHookAndOthers)
{
  Message size;
  size.type = SimpleUI::MsgSize;
  size.width = 64;
  size.height = 32;
  EXPECT_EQ(SimpleUI::windowProc(size), 0);
  EXPECT_EQ(g_Calls, std::vector<std::string>{"reshape 64 32"});

  // The flag belongs to the process and the fixture does not reset it, so no earlier test may send
  // MsgClose.
  EXPECT_FALSE(SimpleUI::quitRequested());
  Message close;
  close.type = SimpleUI::MsgClose;
  SimpleUI::windowProc(close);
  EXPECT_TRUE(SimpleUI::quitRequested());

  // A result other than 0 means that the hook has taken the message. windowProc then returns 0 and
  // skips its own handling, so the wheel recorder stays silent.
  SimpleUI::onMessage = [](const Message &m) { return m.type == SimpleUI::MsgMouseWheel ? 1 : 0; };
  Message wheel;
  wheel.type = SimpleUI::MsgMouseWheel;
  wheel.wheelDelta = 120;
  g_Calls.clear();
  EXPECT_EQ(SimpleUI::windowProc(wheel), 0);
  EXPECT_TRUE(g_Calls.empty());

  Message other;
  other.type = SimpleUI::MsgOther;
  // The hook returns 0 for this type, so the message passes on to windowProc, which answers 1 for
  // one it does not handle.
  EXPECT_EQ(SimpleUI::windowProc(other), 1);
}

TEST(SimpleUIMonitors, FullscreenTakesTheFirstMonitorThatIsNotPrimary)
{
  // Left, top, right and bottom. The values must survive the first two selections, which find no
  // suitable monitor.
  int rect[4] = {0, 0, 800, 600};
  ::testing::internal::CaptureStderr();
  SimpleUI::selectFullscreenRect(rect); // no monitor recorded
  SimpleUI::MonitorInfo primary;
  // Bit 1 marks the primary monitor, as in the Windows monitor flags.
  primary.flags = 1;
  primary.monitor[2] = 1920;
  primary.monitor[3] = 1080;
  SimpleUI::addMonitor(primary);
  SimpleUI::selectFullscreenRect(rect); // every monitor primary
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(rect[2], 800);

  // flags is left at its default, so this monitor does not count as primary. It joins the one
  // added before, as the list is kept between calls.
  SimpleUI::MonitorInfo second;
  second.monitor[0] = 1920;
  second.monitor[1] = 10;
  second.monitor[2] = 3200;
  second.monitor[3] = 1034;
  // Copies the 12 characters and fills up to 31 with zeros, which also ends the string.
  std::wcsncpy(second.deviceName, L"\\\\.\\DISPLAY2", 31);
  SimpleUI::addMonitor(second);
  ::testing::internal::CaptureStderr();
  SimpleUI::selectFullscreenRect(rect);
  // The printed order is left, right, top, bottom, unlike the order in rect.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[SimpleUI] selected monitor \\\\.\\DISPLAY2\n[SimpleUI] 1920 3200 10 1034\n");
  EXPECT_EQ(rect[0], 1920);
  EXPECT_EQ(rect[3], 1034);
}
