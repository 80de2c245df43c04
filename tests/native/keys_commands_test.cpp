// The push-to-talk and hotkey commands and their watchers, over a fake keyboard
// with polls shortened to a millisecond.
#include <gtest/gtest.h>

#include <future>

#include "command_call.hpp"
#include "fake_app.hpp"
#include "fake_keys.hpp"
#include "keys/commands.hpp"
#include "keys/keys_state.hpp"

using namespace zorvane;
using namespace std::chrono_literals;

namespace {

// Calls the push-to-talk, hotkey and key capture commands by name through a command table, and
// checks their answers and the events that reach the app. The watchers run on threads of their own
// and notice keys only when they poll, so the fixture's press() and release() wait for the
// keyboard to settle before events are read. A running watcher holds one open key state, which is
// how the tests see that one has started or ended. The returned KeysState gives direct access to
// the running flags and the binding list.
constexpr int kM = 77, kV = 86;
constexpr int kLeftShift = 160, kLeftCtrl = 162, kLeftAlt = 164;

using Answer = testing::CommandAnswer;

class KeyCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fills the table and returns the state its commands share. The opener runs again for later
    // starts, so each new watcher gets a key state of its own.
    state = keys::add_keys_commands(
        table, [this] { return keyboard.open(); }, clock);
  }

  Answer call(const std::string& name, Json args = Json::object()) {
    return testing::call_command(app, table, name, std::move(args));
  }
  // Uses EXPECT because ASSERT needs a void function; after a failure the caller still receives
  // the error value.
  Json ok(const std::string& name, Json args = Json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.value;
    return a.value;
  }
  std::shared_ptr<keys::KeysState> state;
  void set_binds(const char* json) { ok("hotkeys_set", {{"binds", Json::parse(json)}}); }
  std::vector<Json> ptt_events() const { return app.payloads("ptt-state"); }
  std::vector<Json> hotkeys() const { return app.payloads("global-hotkey"); }
  // All keys of one call go down before the single wait, so a poll may see them together. Tests
  // that depend on an order use separate calls.
  void press(std::initializer_list<int> vks) {
    for (int vk : vks) keyboard.press(vk);
    ASSERT_TRUE(keyboard.settle());
  }
  void release(std::initializer_list<int> vks) {
    for (int vk : vks) keyboard.release(vk);
    ASSERT_TRUE(keyboard.settle());
  }
  // Waits until the watcher threads that should have ended have let go of their key states.
  bool wait_for_open_states(int n) {
    for (auto end = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < end;) {
      if (keyboard.open_states() == n) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // The app last: its runtime stops the watchers before the keyboard and the clock go.
  testing::FakeKeyboard keyboard;
  testing::FastClock clock;
  testing::FakeApp app;
  shell::CommandTable table;
};

TEST_F(KeyCommandsTest, PushToTalkReportsEachChangeOnce) {
  ok("ptt_set_key", {{"vkCode", kV}});
  EXPECT_EQ(ok("ptt_start"), Json(nullptr));
  ASSERT_TRUE(keyboard.settle());
  EXPECT_TRUE(ptt_events().empty()) << "the key is up at start, as the last state";
  press({kV});
  // A further wait with the key still down, which must not add a second true.
  ASSERT_TRUE(keyboard.settle());
  release({kV});
  press({kV});
  EXPECT_EQ(ptt_events(), (std::vector<Json>{true, false, true}));
}

TEST_F(KeyCommandsTest, PushToTalkWithoutKeyIsIdleUntilOneIsSet) {
  keyboard.press(kV);
  ok("ptt_start");
  // No event is expected, so a fixed pause gives a wrong one time to appear.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(ptt_events().empty());
  // The running watcher picks up the new key without a restart, and as that key is already down,
  // it reports true.
  ok("ptt_set_key", {{"vkCode", kV}});
  ASSERT_TRUE(keyboard.settle());
  EXPECT_EQ(ptt_events(), (std::vector<Json>{true}));
  // Changing to a key that is up reports the release once.
  ok("ptt_set_key", {{"vkCode", kM}});
  ASSERT_TRUE(keyboard.settle());
  EXPECT_EQ(ptt_events(), (std::vector<Json>{true, false}));
}

TEST_F(KeyCommandsTest, KeypadFiveIsOneKeyUnderBothCodes) {
  // Goes both ways: watching 101 while 12 is pressed, then watching 12 while 101 is pressed.
  for (auto [watched, held] : {std::pair{101, 12}, std::pair{12, 101}}) {
    app.clear_events();
    ok("ptt_set_key", {{"vkCode", watched}});
    ok("ptt_start");
    press({held});
    release({held});
    EXPECT_EQ(ptt_events(), (std::vector<Json>{true, false})) << watched;
    ok("ptt_stop");
    // The old watcher has to be gone before the next pass, or it could report the next key as
    // well.
    ASSERT_TRUE(wait_for_open_states(0));
  }
}

TEST_F(KeyCommandsTest, StopEndsTheWatcherWithoutAFinalEvent) {
  ok("ptt_set_key", {{"vkCode", kV}});
  ok("ptt_start");
  press({kV});
  EXPECT_EQ(ok("ptt_stop"), Json(nullptr));
  ASSERT_TRUE(wait_for_open_states(0));
  keyboard.release(kV);
  std::this_thread::sleep_for(20ms);
  // The release came after the stop, so no false follows and the last reported state stays true.
  EXPECT_EQ(ptt_events(), (std::vector<Json>{true}));
  // A new start with the key held reports it at its first poll.
  keyboard.press(kV);
  ok("ptt_start");
  ASSERT_TRUE(keyboard.settle());
  // The new watcher begins from "up", so the held key gives a second true with no false between
  // them.
  EXPECT_EQ(ptt_events(), (std::vector<Json>{true, true}));
}

TEST_F(KeyCommandsTest, SecondStartsLeaveOneWatcher) {
  ok("ptt_set_key", {{"vkCode", kV}});
  EXPECT_EQ(ok("ptt_start"), Json(nullptr));
  // Starting while already running answers the same as the first start and opens nothing new: four
  // starts leave two key states, one for each kind of watcher.
  EXPECT_EQ(ok("ptt_start"), Json(nullptr));
  EXPECT_EQ(ok("hotkeys_start"), Json(true));
  EXPECT_EQ(ok("hotkeys_start"), Json(true));
  EXPECT_EQ(keyboard.open_states(), 2);
  // Binds the push-to-talk key as a hotkey too, so one press reaches both watchers and a duplicate
  // of either would show as an extra event.
  set_binds(R"([{"action":"mute","vk":86,"ctrl":false,"shift":false,"alt":false}])");
  press({kV});
  EXPECT_EQ(ptt_events(), (std::vector<Json>{true}));
  EXPECT_EQ(hotkeys(), (std::vector<Json>{"mute"}));
}

TEST_F(KeyCommandsTest, CommandsFailClearlyWithoutAKeyState) {
  shell::CommandTable no_x;
  // A second table whose opener always fails; the fixture's keyboard plays no part in it.
  auto no_x_state = keys::add_keys_commands(
      no_x, [] { return Result<std::unique_ptr<platform::KeyState>>(fail("no X display (DISPLAY is not set)")); },
      clock);
  auto call_without_x = [&](const char* name) { return testing::call_command(app, no_x, name); };
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto a = call_without_x("ptt_start");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, "push-to-talk needs an X11 session: no X display (DISPLAY is not set)");
    EXPECT_FALSE(no_x_state->ptt_running) << "a failed start leaves the watcher stopped, so the next start tries again";
    a = call_without_x("hotkeys_start");
    EXPECT_EQ(a.value, "global hotkeys need an X11 session: no X display (DISPLAY is not set)");
    EXPECT_FALSE(no_x_state->hotkeys_running);
  }
  auto a = call_without_x("ptt_listen_for_key");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "key capture needs an X11 session: no X display (DISPLAY is not set)");
}

TEST_F(KeyCommandsTest, AWatcherThatCannotStartLeavesTheFlagClear) {
  app.runtime().stop();  // its scope takes no new thread now
  auto a = call("ptt_start");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.value, "the client is shutting down");
  EXPECT_FALSE(state->ptt_running);
  // A refused thread is a successful answer of false here, while ptt_start reports it as an error.
  EXPECT_EQ(ok("hotkeys_start"), Json(false)) << "the page then keeps its in-window shortcuts";
  EXPECT_FALSE(state->hotkeys_running);
  // A key state opened for the refused start must not stay behind.
  EXPECT_EQ(keyboard.open_states(), 0);
}

TEST_F(KeyCommandsTest, ListenForKeyAnswersFromItsOwnThread) {
  keyboard.press(kLeftAlt);
  std::promise<Answer> done;
  shell::Invocation inv;
  inv.command = "ptt_listen_for_key";
  // Dispatched by hand so that the test can act between the call and its answer, which arrives
  // through the promise from another thread.
  inv.responder = shell::Responder([&](bool ok, Json v) { done.set_value({ok, std::move(v)}); });
  ASSERT_TRUE(shell::dispatch_command(std::move(inv), app, table));
  auto answer = done.get_future();
  // The open key state shows that the capture has begun; settling then gives it time to see Alt
  // before the check that nothing has been answered.
  ASSERT_TRUE(wait_for_open_states(1));
  ASSERT_TRUE(keyboard.settle());
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout) << "answered only once the key is released";
  keyboard.release(kLeftAlt);
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  auto a = answer.get();
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, kLeftAlt);
}

TEST_F(KeyCommandsTest, HotkeyFiresOnceOnTheDownEdgeWithExactModifiers) {
  set_binds(R"([{"action":"mute","vk":77,"ctrl":true,"shift":true,"alt":false}])");
  EXPECT_EQ(ok("hotkeys_start"), Json(true));
  // Pressed in a call of their own, so the watcher knows the modifiers before it sees the down
  // edge of M.
  press({kLeftCtrl, kLeftShift});
  press({kM});
  ASSERT_TRUE(keyboard.settle());
  EXPECT_EQ(hotkeys(), (std::vector<Json>{"mute"})) << "held: no repeat";
  release({kM});
  press({kM});
  EXPECT_EQ(hotkeys(), (std::vector<Json>{"mute", "mute"}));
  release({kM, kLeftCtrl, kLeftShift});

  app.clear_events();
  press({kM});
  // M is already down, so completing the combination brings no new down edge and nothing fires.
  press({kLeftCtrl, kLeftShift});
  EXPECT_TRUE(hotkeys().empty()) << "modifiers pressed after the key";
  release({kM});
  // Ctrl and Shift are still held from above, so Alt alone makes the difference: the binding asks
  // for it to be up.
  press({kLeftAlt});
  press({kM});
  EXPECT_TRUE(hotkeys().empty()) << "an extra Alt";
  release({kLeftAlt, kM, kLeftCtrl, kLeftShift});
  press({163, 161});  // the right-hand modifiers count as well
  press({kM});
  EXPECT_EQ(hotkeys(), (std::vector<Json>{"mute"}));
}

TEST_F(KeyCommandsTest, HeldKeysFireWhenTheWatcherOrTheirBindingStarts) {
  // The array form lists action, vk, ctrl, shift and alt. The binding names 12 while 101 is the
  // key held.
  set_binds(R"([["deafen", 12, false, false, false]])");
  keyboard.press(101);
  ok("hotkeys_start");
  ASSERT_TRUE(keyboard.settle());
  EXPECT_EQ(hotkeys(), (std::vector<Json>{"deafen"})) << "keypad 5 under either code, at the first poll";
  set_binds("[]");
  // The empty list has to be polled before the binding returns; otherwise the watcher might never
  // notice that it was gone.
  ASSERT_TRUE(keyboard.settle());
  set_binds(R"([["deafen", 12, false, false, false]])");
  ASSERT_TRUE(keyboard.settle());
  EXPECT_EQ(hotkeys(), (std::vector<Json>{"deafen", "deafen"})) << "a binding set again starts without history";
}

TEST_F(KeyCommandsTest, HotkeysStopEndsTheWatcherAndKeepsTheList) {
  set_binds(R"([["camera", 86, false, false, false]])");
  ok("hotkeys_start");
  ASSERT_TRUE(keyboard.settle());
  EXPECT_EQ(ok("hotkeys_stop"), Json(nullptr));
  ASSERT_TRUE(wait_for_open_states(0));
  // Pressed while no watcher runs, so nothing fires until the restart finds the key down.
  keyboard.press(kV);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(hotkeys().empty());
  // No hotkeys_set comes before this start, so the event below proves that the binding outlived
  // the stop.
  ok("hotkeys_start");
  ASSERT_TRUE(keyboard.settle());
  EXPECT_EQ(hotkeys(), (std::vector<Json>{"camera"}));
}

TEST_F(KeyCommandsTest, BindingsAreObjectsOrFiveElementArrays) {
  // One binding in both forms. Object fields may come in any order, and the unknown x is ignored.
  set_binds(
      R"([["mute", 77, true, true, false], {"alt":false,"shift":true,"ctrl":true,"vk":77,"action":"mute","x":1}])");
  {
    const auto binds = state->hotkey_binds();
    ASSERT_EQ(binds.size(), 2u);
    for (const auto& b : binds) {
      EXPECT_EQ(b.action, "mute");
      EXPECT_EQ(b.vk, 77);
      EXPECT_TRUE(b.ctrl && b.shift && !b.alt);
    }
  }
  const std::string prefix = "invalid args `binds` for command `hotkeys_set`: ";
  struct Case {
    const char* binds;
    const char* error;
  };
  // The first bad field in written order decides the error: vk 1.5 is named before action 3, and
  // 4294967296, which is 2^32 and beyond an i32, before ctrl 1.
  const Case cases[] = {
      {R"([["mute", 77]])", "invalid length 2, expected struct HotkeyBind with 5 elements"},
      {R"([["mute", 77, true, true, false, 1]])", "invalid length 6, expected fewer elements in array"},
      {R"([["mute", "77", true, true, false]])", "invalid type: string \"77\", expected i32"},
      {R"([{"action":"mute","vk":77,"ctrl":true,"shift":true}])", "missing field `alt`"},
      {R"([{"vk":1.5,"action":3}])", "invalid type: floating point `1.5`, expected i32"},
      {R"([{"action":"mute","vk":4294967296,"ctrl":1,"shift":true,"alt":false}])",
       "invalid value: integer `4294967296`, expected i32"},
      {R"([{"action":"mute","vk":77,"ctrl":1,"shift":true,"alt":false}])",
       "invalid type: integer `1`, expected a boolean"},
      {R"([["mute", 77, true, true, false], "mute"])", "invalid type: string \"mute\", expected struct HotkeyBind"},
      {R"({"action":"mute"})", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
  };
  for (const Case& c : cases) {
    auto a = call("hotkeys_set", {{"binds", Json::parse(c.binds)}});
    EXPECT_FALSE(a.ok) << c.binds;
    EXPECT_EQ(a.value, prefix + c.error) << c.binds;
  }
  // A missing list is reported under the same prefix as a malformed one.
  EXPECT_EQ(call("hotkeys_set", Json::object()).value, prefix + "command hotkeys_set missing required key binds");
  // One refused list began with a valid binding, so the count also shows that a list is checked to
  // its end before it replaces the old one.
  EXPECT_EQ(state->hotkey_binds().size(), 2u) << "a refused list changes nothing";
}

}  // namespace
