#include "shell/runtime.hpp"

namespace zorvane::shell {

Runtime::Runtime(unsigned workers) : guard_(io_.get_executor()) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace zorvane::shell
