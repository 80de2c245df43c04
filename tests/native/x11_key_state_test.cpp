// The X11 key state on a virtual X server: the code table against the server's
// own US keymap, keys and buttons pressed by xdotool, and key states of several
// threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fake_keys.hpp"
#include "platform/x11_key_state.hpp"
#include "xvfb.hpp"

// After the test headers: Xlib's macros (None, Bool, Status) would break them.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace zorvane;

namespace {

TEST(X11KeyState, TableMatchesTheServersUsKeymap) {
  testing::Xvfb x;
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::pair<int, KeySym>> rows = {
      {160, XK_Shift_L},    {161, XK_Shift_R},      {162, XK_Control_L},   {163, XK_Control_R},   {164, XK_Alt_L},
      {165, XK_Alt_R},      {91, XK_Super_L},       {92, XK_Super_R},      {93, XK_Menu},         {8, XK_BackSpace},
      {9, XK_Tab},          {13, XK_Return},        {20, XK_Caps_Lock},    {27, XK_Escape},       {32, XK_space},
      {33, XK_Prior},       {34, XK_Next},          {35, XK_End},          {36, XK_Home},         {37, XK_Left},
      {38, XK_Up},          {39, XK_Right},         {40, XK_Down},         {45, XK_Insert},       {46, XK_Delete},
      {19, XK_Pause},       {44, XK_Print},         {144, XK_Num_Lock},    {145, XK_Scroll_Lock}, {96, XK_KP_0},
      {101, XK_KP_5},       {105, XK_KP_9},         {106, XK_KP_Multiply}, {107, XK_KP_Add},      {109, XK_KP_Subtract},
      {110, XK_KP_Decimal}, {111, XK_KP_Divide},    {186, XK_semicolon},   {187, XK_equal},       {188, XK_comma},
      {189, XK_minus},      {190, XK_period},       {191, XK_slash},       {192, XK_grave},       {219, XK_bracketleft},
      {220, XK_backslash},  {221, XK_bracketright}, {222, XK_apostrophe},
  };
  for (int i = 0; i < 26; ++i) rows.push_back({65 + i, XK_a + i});
  for (int i = 0; i < 10; ++i) rows.push_back({48 + i, XK_0 + i});
  for (int i = 0; i < 12; ++i) rows.push_back({112 + i, XK_F1 + i});
  // The symbol must be on the key the table names, at its first or shifted level.
  for (auto [vk, sym] : rows) {
    const int code = platform::x11_key(vk).keycodes[0];
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(code), 1, &per_code);
    ASSERT_NE(syms, nullptr) << vk;
    EXPECT_TRUE(syms[0] == sym || (per_code > 1 && syms[1] == sym))
        << "vk " << vk << " keycode " << code << " carries " << XKeysymToString(syms[0]) << ", not "
        << XKeysymToString(sym);
    XFree(syms);
  }
  XCloseDisplay(d);
}

TEST(X11KeyState, ReadsKeysAndButtonsThatXdotoolPresses) {
  testing::Xvfb x;
  auto opened = platform::open_x11_key_state();
  ASSERT_TRUE(opened) << opened.error();
  platform::KeyState& keys = **opened;
  auto down = [&] {
    keys.refresh();
    std::vector<int> out;
    for (int vk = 1; vk < 256; ++vk)
      if (keys.is_down(vk)) out.push_back(vk);
    return out;
  };
  EXPECT_EQ(down(), std::vector<int>{});
  struct Case {
    const char* press;
    const char* release;
    std::vector<int> down;
  };
  // Raw keycodes: xdotool given a modifier's name presses the left one as well.
  const Case cases[] = {
      {"keydown 105", "keyup 105", {17, 163}}, {"keydown 64", "keyup 64", {18, 164}}, {"keydown 55", "keyup 55", {86}},
      {"keydown 84", "keyup 84", {12, 101}},   {"keydown 104", "keyup 104", {13}},    {"mousedown 1", "mouseup 1", {1}},
      {"mousedown 3", "mouseup 3", {2}},       {"mousedown 2", "mouseup 2", {4}},     {"mousedown 8", "mouseup 8", {5}},
      {"mousedown 9", "mouseup 9", {6}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(x.xdotool(c.press)) << c.press;
    EXPECT_EQ(down(), c.down) << c.press;
    ASSERT_TRUE(x.xdotool(c.release)) << c.release;
    EXPECT_EQ(down(), std::vector<int>{}) << c.release;
  }
}

// The watchers wait on the server's events instead of asking for the keymap
// every period: a wait with nothing pressed does not run on the poll clock, and
// a press and release that both come before the next reading still count as a
// press, with the release seen at the reading after.
TEST(X11KeyState, WaitsForEventsAndKeepsAQuickTap) {
  testing::Xvfb x;
  auto opened = platform::open_x11_key_state();
  ASSERT_TRUE(opened) << opened.error();
  platform::KeyState& keys = **opened;
  testing::VirtualClock clock;
  keys.refresh();
  EXPECT_FALSE(keys.is_down(86));
  keys.wait(clock, std::chrono::milliseconds(20));
  EXPECT_EQ(clock.elapsed().count(), 0) << "the wait blocked on the display, not on the clock";

  struct Case {
    const char* input;
    int vk;
  };
  const Case taps[] = {{"keydown 55 keyup 55", 86}, {"keydown 105 keyup 105", 163}, {"keydown 55 keyup 55", 86}};
  for (const Case& c : taps) {
    ASSERT_TRUE(x.xdotool(c.input)) << c.input;
    keys.wait(clock, std::chrono::milliseconds(20));
    keys.refresh();
    EXPECT_TRUE(keys.is_down(c.vk)) << c.input << ": the tap counts once";
    const auto before = clock.elapsed();
    keys.wait(clock, std::chrono::milliseconds(20));
    EXPECT_EQ((clock.elapsed() - before).count(), 20) << "a tap seen only in the events is read again a period later";
    keys.refresh();
    EXPECT_FALSE(keys.is_down(c.vk)) << c.input << ": then it is up";
  }

  // A key held across several readings, and its release.
  ASSERT_TRUE(x.xdotool("keydown 55"));
  keys.wait(clock, std::chrono::milliseconds(20));
  for (int i = 0; i < 3; ++i) {
    keys.refresh();
    EXPECT_TRUE(keys.is_down(86)) << "held, reading " << i;
  }
  ASSERT_TRUE(x.xdotool("keyup 55"));
  keys.wait(clock, std::chrono::milliseconds(20));
  keys.refresh();
  EXPECT_FALSE(keys.is_down(86));
}

// As the client's watchers and captures do: each thread opens its own key state,
// polls it and closes it, on another thread, while the others do the same.
TEST(X11KeyState, KeyStatesOfSeveralThreadsComeAndGo) {
  testing::Xvfb x;
  XInitThreads();  // as the client's toolkit does
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 100; ++round) {
        auto opened = platform::open_x11_key_state();
        if (!opened) {
          ++failures;
          continue;
        }
        for (int poll = 0; poll < 2; ++poll) {
          (*opened)->refresh();
          for (int vk = 1; vk < 256; ++vk) (*opened)->is_down(vk);
        }
        std::thread([keys = std::move(*opened)]() mutable { keys.reset(); }).join();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(X11KeyState, RefusesSessionsWhereKeysCannotBeRead) {
  EXPECT_EQ(platform::x11_session_problem(":0", nullptr, "x11"), std::nullopt);
  EXPECT_EQ(platform::x11_session_problem(":0", "", nullptr), std::nullopt);
  EXPECT_EQ(platform::x11_session_problem(nullptr, nullptr, nullptr), "no X display (DISPLAY is not set)");
  EXPECT_EQ(platform::x11_session_problem("", nullptr, "tty"), "no X display (DISPLAY is not set)");
  const std::string wayland = "this is a Wayland session, where other programs' keys cannot be read";
  EXPECT_EQ(platform::x11_session_problem(":0", "wayland-0", nullptr), wayland) << "an X server under Wayland";
  EXPECT_EQ(platform::x11_session_problem(":0", nullptr, "wayland"), wayland);
}

}  // namespace
