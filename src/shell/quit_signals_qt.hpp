#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "core/result.hpp"

namespace zorvane::shell {

// SIGTERM, SIGINT and SIGHUP end the client as its own Quit does: the handler
// only writes a byte to a pipe, and the event loop, seeing the pipe readable,
// calls `on_signal` on its own thread. One watcher per process.
class QuitSignals : public QObject {
 public:
  static Result<std::unique_ptr<QuitSignals>> install(std::function<void(int signal)> on_signal);
  ~QuitSignals() override;

 private:
  QuitSignals(int read_fd, int write_fd, std::function<void(int)> on_signal);
  void drain();

  int read_fd_;
  int write_fd_;
  std::function<void(int)> on_signal_;
};

}  // namespace zorvane::shell
