// Termination signals reach the event loop as a call on its own thread, never
// as work done inside the handler; the loop then quits as the tray's Quit does.
#include <signal.h>

#include <QCoreApplication>
#include <QTimer>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/quit_signals_qt.hpp"

namespace zorvane::shell {
namespace {

TEST(QuitSignals, EachSignalQuitsTheLoopOnItsOwnThread) {
  int argc = 1;
  char name[] = "quit_signals_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  for (int sent : {SIGTERM, SIGINT, SIGHUP}) {
    std::vector<int> seen;
    std::thread::id seen_on;
    auto watcher = QuitSignals::install([&](int s) {
      seen.push_back(s);
      seen_on = std::this_thread::get_id();
      QCoreApplication::exit(0);
    });
    ASSERT_TRUE(watcher) << watcher.error();
    // From another thread, as a signal may land on any of the process's threads.
    QTimer::singleShot(0, [sent] { std::thread([sent] { ::kill(::getpid(), sent); }).join(); });
    QTimer::singleShot(10'000, [] { QCoreApplication::exit(1); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << "signal " << sent;
    EXPECT_EQ(seen, std::vector<int>{sent});
    EXPECT_EQ(seen_on, std::this_thread::get_id());
  }
}

TEST(QuitSignals, OneWatcherAtATime) {
  int argc = 1;
  char name[] = "quit_signals_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  auto first = QuitSignals::install([](int) {});
  ASSERT_TRUE(first);
  EXPECT_FALSE(QuitSignals::install([](int) {}));
}

}  // namespace
}  // namespace zorvane::shell
