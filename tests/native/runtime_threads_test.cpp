// The runtime's threads carry names of their own: a profile and the benchmarks'
// per-thread figures tell the connections' thread and the workers from the window
// thread by them.
#include <pthread.h>

#include <future>
#include <memory>
#include <string>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "shell/runtime.hpp"
#include "wait_limit.hpp"

namespace zorvane::shell {
namespace {

// The name of the thread that runs what is posted to `executor`.
template <class Executor>
std::string name_of_thread_running(Executor executor) {
  auto name = std::make_shared<std::promise<std::string>>();
  auto seen = name->get_future();
  boost::asio::post(executor, [name] {
    char buffer[16] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name->set_value(buffer);
  });
  if (seen.wait_for(testing::kWaitLimit) != std::future_status::ready) return "(nothing ran in time)";
  return seen.get();
}

TEST(RuntimeThreads, TheConnectionThreadAndTheWorkersAreNamed) {
  Runtime runtime(2);
  EXPECT_EQ(name_of_thread_running(runtime.io_thread_executor()), "runtime-io");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(name_of_thread_running(runtime.executor()), "runtime-worker");
}

}  // namespace
}  // namespace zorvane::shell
