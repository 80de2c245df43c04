#include "shell/runtime.hpp"

namespace zorvane::shell {

Runtime::Runtime(unsigned workers) : guard_(io_.get_executor()), tasks_(io_.get_executor()) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

void Runtime::stop() {
  tasks_.close();
  guard_.reset();
  io_.stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

Runtime::~Runtime() { stop(); }

}  // namespace zorvane::shell
