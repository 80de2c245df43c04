/*
 * Runs a function on a named thread that a coroutine in the runtime's task scope owns. When the
 * function returns, the thread sets a flag and posts a timer cancel to the coroutine's strand; the
 * coroutine wakes and joins it. At shutdown the scope cancels the same wait, and raising stop asks
 * the function to return.
 */
#include "keys/scoped_thread.hpp"

#include <pthread.h>

#include <memory>
#include <system_error>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zorvane::keys {

namespace asio = boost::asio;

namespace {

struct ScopedThread {
  explicit ScopedThread(shell::Strand s) : strand(s), ended_signal(s, asio::steady_timer::time_point::max()) {}
  shell::Strand strand;
  asio::steady_timer ended_signal;  // cancelled on the strand when the thread has ended
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::thread thread;
};

asio::awaitable<void> own(std::shared_ptr<ScopedThread> t) {
  // Until the thread ends by itself, or the closing scope cancels the wait.
  if (!t->ended.load()) co_await t->ended_signal.async_wait(asio::as_tuple(asio::use_awaitable));
  t->stop.store(true);
  t->thread.join();
}

}  // namespace

Result<void> start_scoped_thread(shell::Runtime& runtime, const char* name,
                                 std::function<void(const std::atomic<bool>& stop)> body) {
  auto t = std::make_shared<ScopedThread>(asio::make_strand(runtime.executor()));
  try {
    t->thread = std::thread([weak = std::weak_ptr<ScopedThread>(t), raw = t.get(), name, body = std::move(body)] {
      pthread_setname_np(pthread_self(), name);
      body(raw->stop);  // `raw` lives until the owner has joined this thread
      // Set before the post: a cancel that runs before the owner waits wakes nobody, and the owner
      // then sees this flag and skips the wait.
      raw->ended.store(true);
      // The owner may have joined the thread and dropped the state before this handler runs, hence
      // the weak pointer.
      asio::post(raw->strand, [weak] {
        if (auto t = weak.lock()) t->ended_signal.cancel();
      });
    });
  } catch (const std::system_error& e) {
    return fail(std::string("cannot start the ") + name + " thread: " + e.what());
  }
  if (!runtime.tasks().spawn(t->strand, own(t))) {
    // No task took the thread, and destroying a joinable std::thread terminates the process, so it
    // is joined here.
    t->stop.store(true);
    t->thread.join();
    return fail("the client is shutting down");
  }
  return {};
}

}  // namespace zorvane::keys
