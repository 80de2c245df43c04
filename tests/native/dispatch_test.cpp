// The command table's name lookup and argument texts, through dispatch_command.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fake_app.hpp"
#include "keys/commands.hpp"
#include "keys/keys_state.hpp"
#include "lib/client_commands.hpp"
#include "shell/app_config.hpp"

using namespace zorvane;

namespace {

// Runs invocations through dispatch_command and checks three things apart from each other: whether
// the name was found, whether an answer came, and what the answer held. The fixture's table has
// the key commands and three small rows that hand their parsed arguments back, so a test can read
// both values and error texts. The call helper turns one invocation into an Answer, waiting for it
// where a task replies later. Further tests add rows that share a lane, run a table across several
// runtimes, or use the client's own table.
struct Answer {
  bool handled = false;
  bool answered = false;
  bool ok = false;
  Json value;
};

Answer call(shell::AppHandle& app, const shell::CommandTable& table, std::string name, Json args, bool bytes = false) {
  Answer a;
  std::promise<void> done;
  shell::Invocation inv;
  inv.command = std::move(name);
  inv.args = std::move(args);
  inv.bytes_payload = bytes;
  // The responder may run inside dispatch_command or later on a thread of the app, so it writes
  // into the local Answer and then signals.
  inv.responder = shell::Responder([&](bool ok, Json v) {
    a.answered = true;
    a.ok = ok;
    a.value = std::move(v);
    // The signal comes last: once the waiting thread wakes, all three fields are already written.
    done.set_value();
  });
  a.handled = shell::dispatch_command(std::move(inv), app, table);
  // An unknown name gets no answer, so waiting for one would cost the full five seconds. A known
  // command that stays silent returns after that time with answered still false.
  if (a.handled) done.get_future().wait_for(std::chrono::seconds(5));
  return a;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned state is the one the key commands work on, so a test can set or read ptt_vk
    // without going through a command.
    keys_state = keys::add_keys_commands(table);
    // Returns the parsed pair as an array, which lets a test tell a null value from a missing one.
    // The key is read first, so its error wins when both are absent.
    table.add_sync("save_settings", [](shell::CommandContext& ctx) -> Result<Json> {
      auto a = ctx.args();
      auto key = a.text("key");
      if (!key) return Error{key.error()};
      auto value = a.any("value");
      if (!value) return Error{value.error()};
      return Json::array({*key, *value});
    });
    table.add_sync("save_credential", [](shell::CommandContext& ctx) -> Result<Json> {
      auto a = ctx.args();
      auto host = a.text("host");
      if (!host) return Error{host.error()};
      auto user = a.text("username");
      if (!user) return Error{user.error()};
      auto token = a.text("token");
      if (!token) return Error{token.error()};
      // Two layers come back here: the outer one fails on a wrong type, the inner one is empty
      // when the password is absent or null. Hence the double dereference below.
      auto password = a.optional_text("password");
      if (!password) return Error{password.error()};
      return password->has_value() ? Json(**password) : Json(nullptr);
    });
    // A bad argument is reported through co_return, so it reaches the caller as the task's answer
    // and not as a refusal by dispatch_command.
    table.add_task("ws_send", [](shell::CommandContext& ctx) -> boost::asio::awaitable<Result<Json>> {
      auto message = ctx.args().text("message");
      if (!message) co_return Error{message.error()};
      co_return Json(*message);
    });
  }
  std::shared_ptr<keys::KeysState> keys_state;
  testing::FakeApp app;
  // Declared after app, so it is destroyed first and its rows go while the app still exists.
  shell::CommandTable table;
};

// The lookup neither trims, folds case, swaps dashes for underscores nor accepts a prefix: each of
// these near misses must fail while the exact name succeeds.
TEST_F(DispatchTest, NamesMatchExactlyOrNotAtAll) {
  for (const char* name : {"ptt_get_key ", "PTT_GET_KEY", "ptt-get-key", "ptt_get", "", "plugin:ptt_get_key"}) {
    auto a = call(app, table, name, Json::object());
    EXPECT_FALSE(a.handled) << name;
    // For an unknown name the responder is left uncalled. The text for that case comes separately,
    // from command_not_found.
    EXPECT_FALSE(a.answered) << name;
    EXPECT_EQ(shell::command_not_found(name), std::string("Command ") + name + " not found");
  }
  EXPECT_TRUE(call(app, table, "ptt_get_key", Json::object()).ok);
}

// The argument must be a JSON integer that fits 32 signed bits. No narrower range applies, so -7
// is stored as it is.
TEST_F(DispatchTest, KeyCodeArgumentTable) {
  struct Case {
    const char* args;
    bool ok;
    const char* error;
  };
  // The numbers sit at the edges: 2147483647 is the largest that fits and -2147483649 is one below
  // the smallest. 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits instead of
  // refused. An array such as [65] has no named keys, so it fails just like an empty object.
  const Case cases[] = {
      {R"({"vkCode":65})", true, ""},
      {R"({"vkCode":-7})", true, ""},
      {R"({"vkCode":2147483647})", true, ""},
      {R"({"vkCode":1.5})", false,
       "invalid args `vkCode` for command `ptt_set_key`: invalid type: floating point `1.5`, expected i32"},
      {R"({"vkCode":"65"})", false,
       "invalid args `vkCode` for command `ptt_set_key`: invalid type: string \"65\", expected i32"},
      {R"({"vkCode":4294967296})", false,
       "invalid args `vkCode` for command `ptt_set_key`: invalid value: integer `4294967296`, expected i32"},
      {R"({"vkCode":-2147483649})", false,
       "invalid args `vkCode` for command `ptt_set_key`: invalid value: integer `-2147483649`, expected i32"},
      {R"({"vkCode":null})", false,
       "invalid args `vkCode` for command `ptt_set_key`: invalid type: null, expected i32"},
      {R"({})", false,
       "invalid args `vkCode` for command `ptt_set_key`: command ptt_set_key missing required key vkCode"},
      {R"([65])", false,
       "invalid args `vkCode` for command `ptt_set_key`: command ptt_set_key missing required key vkCode"},
  };
  for (const auto& c : cases) {
    // Set anew for each case, because an earlier accepted case has changed it. No case sends 11,
    // so finding it afterwards shows that the call stored nothing.
    keys_state->ptt_vk = 11;
    auto a = call(app, table, "ptt_set_key", Json::parse(c.args));
    ASSERT_TRUE(a.handled && a.answered) << c.args;
    EXPECT_EQ(a.ok, c.ok) << c.args;
    if (c.ok) {
      EXPECT_EQ(keys_state->ptt_vk.load(), Json::parse(c.args)["vkCode"].get<std::int64_t>());
      // Reading back through the other command shows that both work on the same state.
      EXPECT_EQ(call(app, table, "ptt_get_key", Json::object()).value, keys_state->ptt_vk.load());
    } else {
      EXPECT_EQ(a.value, Json(c.error)) << c.args;
      EXPECT_EQ(keys_state->ptt_vk.load(), 11) << "a failed call changes nothing";
    }
  }
}

// Each handler returns at its first bad argument, so the order of its reads decides which error
// the page sees. With an empty object three required keys are missing, yet only host is named.
TEST_F(DispatchTest, ArgumentsAreTakenInTableOrder) {
  auto a = call(app, table, "save_credential", Json::object());
  EXPECT_EQ(a.value,
            "invalid args `host` for command `save_credential`: command save_credential missing required key host");
  a = call(app, table, "save_credential", Json::parse(R"({"host":"h","username":"u","token":"t"})"));
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.value.is_null());
  a = call(app, table, "save_credential", Json::parse(R"({"host":"h","username":"u","token":"t","password":null})"));
  EXPECT_TRUE(a.value.is_null());
  // Only null and absence count as no password. A value of another type is an error and is not
  // quietly dropped.
  a = call(app, table, "save_credential", Json::parse(R"({"host":"h","username":"u","token":"t","password":3})"));
  EXPECT_EQ(a.value,
            "invalid args `password` for command `save_credential`: invalid type: integer `3`, expected a string");
  // The wrong type of host is reported before the missing username, since host is read first.
  a = call(app, table, "save_credential", Json::parse(R"({"host":true})"));
  EXPECT_EQ(a.value,
            "invalid args `host` for command `save_credential`: invalid type: boolean `true`, expected a string");
}

// A key that is present with null passes any and keeps its null in the result; a key that is not
// there at all is an error.
TEST_F(DispatchTest, AnyValueAcceptsNullButNotAbsence) {
  auto a = call(app, table, "save_settings", Json::parse(R"({"key":"k","value":null})"));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, Json::parse(R"(["k",null])"));
  a = call(app, table, "save_settings", Json::parse(R"({"key":"k"})"));
  EXPECT_EQ(a.value,
            "invalid args `value` for command `save_settings`: command save_settings missing required key value");
}

// With a bytes payload there are no named arguments to look up, so the first key the handler asks
// for gets the refusal. The word key appears twice in the text because the argument itself is
// called that.
TEST_F(DispatchTest, BytesPayloadIsRefusedPerKey) {
  auto a = call(app, table, "save_settings", Json::object(), true);
  EXPECT_EQ(a.value,
            "invalid args `key` for command `save_settings`: command save_settings expected a value for key key but "
            "the IPC call used a bytes payload");
}

TEST_F(DispatchTest, TaskRowsAnswerFromTheirTask) {
  auto a = call(app, table, "ws_send", Json::object());
  // Being handled means only that the name was found; the failure arrives in the answer.
  EXPECT_TRUE(a.handled);
  EXPECT_EQ(a.value, "invalid args `message` for command `ws_send`: command ws_send missing required key message");
  a = call(app, table, "ws_send", Json::parse(R"({"message":"hi"})"));
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value, "hi");
}

// A lane row's immediate answer never overtakes an earlier call of its lane: while
// one is in flight the call goes to its task, after the earlier one.
TEST_F(DispatchTest, ALaneRowAnswersAtOnceOnlyWhileItsLaneIsIdle) {
  namespace asio = boost::asio;
  // Both rows below hold this same lane, which is what ties their order together.
  auto lane = std::make_shared<shell::TaskLane>();
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    order.push_back(what);
  };
  std::shared_ptr<asio::steady_timer> gate;
  std::promise<void> holding;
  // This task keeps the lane busy until the test lets it go. Its timer never expires by itself, so
  // only the cancel further down ends the wait.
  table.add_task(
      "hold",
      [&](shell::CommandContext&) -> asio::awaitable<Result<Json>> {
        gate = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                    asio::steady_timer::time_point::max());
        // Signalled after gate is assigned, so the test thread may use gate as soon as this future
        // is ready.
        holding.set_value();
        // as_tuple delivers the cancellation as a value. Without it the cancel would throw here
        // and the lines after it would not run.
        co_await gate->async_wait(asio::as_tuple(asio::use_awaitable));
        note("hold answered");
        co_return Json(nullptr);
      },
      lane);
  // The last argument is the immediate answer, tried when the lane is idle; the coroutine before
  // it serves the call otherwise. Each notes a different text, so the order list shows which one
  // ran.
  table.add_task(
      "send",
      [&](shell::CommandContext&) -> asio::awaitable<Result<Json>> {
        note("send from its task");
        co_return Json("task");
      },
      lane,
      [&](shell::CommandContext&) -> std::optional<Result<Json>> {
        note("send at once");
        return Json("now");
      });
  // Answered before dispatch_command returns, or through a future.
  auto dispatch = [&](const std::string& name) {
    // Shared with the responder, since a queued call answers after this lambda has returned.
    auto done = std::make_shared<std::promise<Json>>();
    auto answer = done->get_future();
    shell::Invocation inv;
    inv.command = name;
    inv.responder = shell::Responder([done](bool, Json v) { done->set_value(std::move(v)); });
    EXPECT_TRUE(shell::dispatch_command(std::move(inv), app, table));
    return answer;
  };
  auto at_once = dispatch("send");
  // A wait of zero seconds demands that the answer was there when dispatch_command returned.
  ASSERT_EQ(at_once.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(at_once.get(), "now");

  auto held = dispatch("hold");
  // Without this wait the next send might be dispatched before hold is running.
  holding.get_future().wait();
  auto queued = dispatch("send");
  // The answer comes although hold is still suspended on its timer: a waiting task lets later ones
  // of its lane run, but the call still has to go through its task.
  ASSERT_EQ(queued.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(queued.get(), "task");
  // Posted to the timer's own executor, so the cancel does not touch the timer from this thread.
  asio::post(gate->get_executor(), [gate] { gate->cancel(); });
  held.wait();
  // The answer of hold can arrive a moment before the lane counts as idle, so this polls for 5000
  // rounds of at least a millisecond before the last send.
  for (int i = 0; i < 5000 && !lane->idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(dispatch("send").get(), "now");
  EXPECT_EQ(order, (std::vector<std::string>{"send at once", "send from its task", "hold answered", "send at once"}));
}

// A lane's strand belongs to the runtime it ran on: a table that outlives that
// runtime (as a test fixture's may) lets its lanes go without touching the freed
// context, and its lane serves the next runtime.
TEST(TaskLaneLifetime, ATableOutlivingItsRuntimeIsReleasedSafely) {
  // Teardown races depend on timing, so the whole sequence is repeated many times.
  for (int round = 0; round < 200; ++round) {
    auto table = std::make_unique<shell::CommandTable>();
    table->add_task(
        "echo", [](shell::CommandContext&) -> boost::asio::awaitable<Result<Json>> { co_return Json("on the lane"); },
        std::make_shared<shell::TaskLane>());
    // The app dies at the end of each pass while the table and its lane live on. The second pass
    // therefore runs the same lane on a new runtime, and the reset below happens when no runtime
    // is left.
    for (int runtime = 0; runtime < 2; ++runtime) {
      testing::FakeApp app{2};
      ASSERT_EQ(call(app, *table, "echo", Json::object()).value, "on the lane") << "round " << round;
    }
    table.reset();
  }
}

// Extra keys named like things the app supplies to handlers must neither replace them nor cause an
// error, whatever their type.
TEST_F(DispatchTest, InjectedNamesSentByThePageAreIgnored) {
  const auto table = lib::client_command_table();
  auto plain = call(app, table, "get_settings", Json::object());
  auto with_names = call(app, table, "get_settings", Json::parse(R"({"app":1,"state":"x","window":null})"));
  ASSERT_TRUE(plain.ok && with_names.ok);
  EXPECT_EQ(plain.value, with_names.value);
  EXPECT_TRUE(call(app, table, "save_settings", Json::parse(R"({"key":"zorvane:a","value":1,"app":2})")).ok);
  EXPECT_EQ(call(app, table, "get_settings", Json::parse(R"({"app":{}})")).value, Json::parse(R"({"zorvane:a":1})"));
}

// The first answer wins: the reject after the resolve is dropped without calling the function
// again.
TEST_F(DispatchTest, EveryInvocationIsAnsweredOnce) {
  int answers = 0;
  shell::Responder r([&](bool, Json) { ++answers; });
  r.resolve(1);
  r.reject("again");
  EXPECT_EQ(answers, 1);
}

}  // namespace
