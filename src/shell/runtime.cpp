#include "shell/runtime.hpp"

#include <pthread.h>

#include <boost/asio/strand.hpp>

namespace zorvane::shell {

Runtime::Runtime(unsigned workers)
    : io_thread_guard_(io_thread_context_.get_executor()), guard_(io_.get_executor()), tasks_(io_.get_executor()) {
  if (workers == 0) workers = 1;
  // Named, so that a profile or the benchmarks' per-thread figures tell the
  // connections' thread and the workers from the window thread.
  for (unsigned i = 0; i < workers; ++i)
    threads_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "runtime-worker");
      io_.run();
    });
  io_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "runtime-io");
    io_thread_context_.run();
  });
}

void Runtime::stop() {
  tasks_.close();  // tasks on either context end while both still run
  guard_.reset();
  io_thread_guard_.reset();
  io_.stop();
  io_thread_context_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  if (io_thread_.joinable()) io_thread_.join();
}

Runtime::~Runtime() { stop(); }

Strand Runtime::lane_strand(std::uint64_t lane) {
  std::lock_guard lock(lanes_mutex_);
  auto it = lane_strands_.find(lane);
  if (it == lane_strands_.end()) it = lane_strands_.emplace(lane, boost::asio::make_strand(io_.get_executor())).first;
  return it->second;
}

}  // namespace zorvane::shell
