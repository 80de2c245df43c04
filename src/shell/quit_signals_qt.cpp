/*
 * Carries quit signals from the handler, where little is allowed, to the event loop, where
 * on_signal may do ordinary work. install creates the pipe, publishes its writing end and only
 * then sets the handlers; the destructor undoes this in reverse.
 */
#include "shell/quit_signals_qt.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

namespace zorvane::shell {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The one thing a handler may reach: the pipe's writing end (-1 while none).
std::atomic<int> g_write_fd{-1};

extern "C" void on_quit_signal(int signal) {
  // The handler can interrupt code that is about to read errno, and write may change it.
  int saved = errno;
  int fd = g_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    auto byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a quit that the loop has yet to read.
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

Result<std::unique_ptr<QuitSignals>> QuitSignals::install(std::function<void(int)> on_signal) {
  if (g_write_fd.load() >= 0) return fail("the quit signals are watched already");
  int fds[2];
  // Non-blocking so that a full pipe cannot stall the handler and an empty one ends drain;
  // close-on-exec keeps both ends out of programs the client starts.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return fail(std::string("pipe2: ") + std::strerror(errno));
  // The watcher owns both ends from here, so a failed sigaction below also resets the signals and
  // closes the pipe.
  std::unique_ptr<QuitSignals> watcher(new QuitSignals(fds[0], fds[1], std::move(on_signal)));
  g_write_fd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) {
    if (::sigaction(s, &action, nullptr) != 0) return fail(std::string("sigaction: ") + std::strerror(errno));
  }
  return watcher;
}

QuitSignals::QuitSignals(int read_fd, int write_fd, std::function<void(int)> on_signal)
    : read_fd_(read_fd), write_fd_(write_fd), on_signal_(std::move(on_signal)) {
  auto* notifier = new QSocketNotifier(read_fd_, QSocketNotifier::Read, this);
  QObject::connect(notifier, &QSocketNotifier::activated, this, [this] { drain(); });
}

QuitSignals::~QuitSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  // Default handling returns before the pipe closes, so a late signal does not write to a closed
  // descriptor.
  for (int s : kSignals) ::sigaction(s, &action, nullptr);
  g_write_fd.store(-1);
  ::close(write_fd_);
  ::close(read_fd_);
}

void QuitSignals::drain() {
  unsigned char buf[64];
  ssize_t n;
  // Reads until the pipe is empty and calls on_signal once per byte, so two queued signals give
  // two calls.
  while ((n = ::read(read_fd_, buf, sizeof buf)) > 0) {
    for (ssize_t i = 0; i < n; ++i) on_signal_(buf[i]);
  }
}

}  // namespace zorvane::shell
