// Tasks at shutdown: the runtime's scope cancels every task in flight and returns
// only once each has ended, so nothing a task uses is touched afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fake_app.hpp"
#include "shell/command_table.hpp"
#include "shell/runtime.hpp"

namespace zorvane::shell {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct Probe {
  std::atomic<bool> started{false};
  std::promise<void> waiting;
  std::atomic<bool> aborted{false};
  std::atomic<bool> ran_on{false};  // past the cancelled wait, at a later suspension
  std::atomic<bool> frame_gone{false};
};

// Set when the task's frame is destroyed; slow, so that a close() that did not
// wait for it would be seen.
struct FrameMark {
  Probe& probe;
  ~FrameMark() {
    std::this_thread::sleep_for(50ms);
    probe.frame_gone = true;
  }
};

asio::awaitable<void> wait_an_hour(Probe& probe) {
  probe.started = true;
  FrameMark mark{probe};
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  probe.waiting.set_value();
  auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  probe.aborted = ec == asio::error::operation_aborted;
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  probe.ran_on = true;
}

TEST(TaskScope, StopCancelsTasksInFlightAndWaitsUntilTheyHaveEnded) {
  Runtime runtime(2);
  Probe first, second;
  ASSERT_TRUE(runtime.tasks().spawn(wait_an_hour(first)));
  ASSERT_TRUE(runtime.tasks().spawn(wait_an_hour(second)));
  first.waiting.get_future().wait();
  second.waiting.get_future().wait();
  EXPECT_EQ(runtime.tasks().running(), 2u);

  runtime.stop();
  for (Probe* p : {&first, &second}) {
    EXPECT_TRUE(p->aborted);
    EXPECT_FALSE(p->ran_on);  // a cancelled task cannot suspend again
    EXPECT_TRUE(p->frame_gone);
  }
  EXPECT_EQ(runtime.tasks().running(), 0u);

  Probe late;
  EXPECT_FALSE(runtime.tasks().spawn(wait_an_hour(late)));
  EXPECT_FALSE(late.started);
}

// The connection I/O thread's tasks are the scope's too: stop() cancels and awaits
// them while that thread still runs, and everything posted there runs on one thread.
TEST(TaskScope, StopEndsTasksOnTheIoThread) {
  Runtime runtime(2);
  Strand strand = asio::make_strand(runtime.io_thread_executor());
  Probe probe;
  ASSERT_TRUE(runtime.tasks().spawn(strand, wait_an_hour(probe)));
  probe.waiting.get_future().wait();

  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::promise<void> all_ran;
  constexpr int kPosts = 200;
  std::atomic<int> ran{0};
  for (int i = 0; i < kPosts; ++i) {
    asio::post(runtime.io_thread_executor(), [&] {
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      if (++ran == kPosts) all_ran.set_value();
    });
  }
  ASSERT_EQ(all_ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);

  runtime.stop();
  EXPECT_TRUE(probe.aborted);
  EXPECT_FALSE(probe.ran_on);
  EXPECT_TRUE(probe.frame_gone);
  EXPECT_EQ(runtime.tasks().running(), 0u);
}

// A command's state kept by its row: the task holds the row's body, so the table
// may go first; the runtime's stop ends the task, answers it and lets go of the state.
TEST(TaskScope, CommandTaskInFlightAtShutdownIsCancelledAnsweredAndReleased) {
  testing::FakeApp app;
  struct State {
    Probe probe;
  };
  auto state = std::make_shared<State>();
  std::weak_ptr<State> watch = state;
  std::promise<std::pair<bool, Json>> answer;
  {
    CommandTable table;
    table.add_task("hang", [state](CommandContext&) -> asio::awaitable<Result<Json>> {
      co_await wait_an_hour(state->probe);
      co_return Json("finished");
    });
    Invocation inv;
    inv.command = "hang";
    inv.responder = Responder([&](bool ok, Json v) { answer.set_value({ok, std::move(v)}); });
    ASSERT_TRUE(dispatch_command(std::move(inv), app, table));
  }
  state->probe.waiting.get_future().wait();
  state.reset();
  EXPECT_FALSE(watch.expired());  // the task still holds it

  app.runtime().stop();
  EXPECT_TRUE(watch.expired());
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  auto [ok, value] = future.get();
  EXPECT_FALSE(ok);

  CommandTable table;
  table.add_task("later", [](CommandContext&) -> asio::awaitable<Result<Json>> { co_return Json(1); });
  std::optional<std::pair<bool, Json>> refused;
  Invocation inv;
  inv.command = "later";
  inv.responder = Responder([&](bool ok, Json v) { refused.emplace(ok, std::move(v)); });
  ASSERT_TRUE(dispatch_command(std::move(inv), app, table));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, std::make_pair(false, Json("the client is shutting down")));
}

// A task spawned from a handler on the I/O thread is queued behind that handler,
// so a stop() from another thread can post its cancel first; the task must then
// not start (it would wait an hour un-cancelled and stop() with it).
TEST(TaskScope, TaskWhoseCancelCameBeforeItsStartNeverStarts) {
  for (int round = 0; round < 20; ++round) {
    Runtime runtime(2);
    Probe probe;
    std::promise<void> spawned, release;
    auto released = release.get_future().share();
    asio::post(runtime.io_thread_executor(), [&] {
      EXPECT_TRUE(runtime.tasks().spawn(runtime.io_thread_executor(), wait_an_hour(probe)));
      spawned.set_value();
      released.wait();  // the task's start stays queued behind this handler
    });
    spawned.get_future().wait();
    std::thread stopper([&] { runtime.stop(); });
    // The scope refuses new tasks only once its cancels are posted.
    while (runtime.tasks().spawn([]() -> asio::awaitable<void> { co_return; }())) std::this_thread::yield();
    release.set_value();
    stopper.join();
    EXPECT_FALSE(probe.started);
    EXPECT_EQ(runtime.tasks().running(), 0u);
  }
}

}  // namespace
}  // namespace zorvane::shell
