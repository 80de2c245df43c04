/*
 * Builds a throwaway directory tree shaped like /proc and checks that audio threads are found by
 * name from one process down through its descendants. The tests write stat and comm files through
 * FakeProc, then pass its path to find_threads or to an AudioThreadRaiser, whose callback stands
 * in for the system's answer. The last test leaves the tree aside and asks the kernel about a live
 * thread.
 */
#include "shell/audio_threads.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <sched.h>
#include <thread>

namespace zorvane::shell {
namespace {

namespace fs = std::filesystem;

// A /proc tree of processes, each with a parent and named threads.
class FakeProc {
 public:
  FakeProc() : root_(fs::temp_directory_path() / ("zorvane-proc-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~FakeProc() { fs::remove_all(root_); }

  // `name` is the process's own, written as the kernel does: in brackets, spaces kept.
  void process(int pid, int ppid, const std::string& name = "QtWebEngineProc") {
    fs::create_directories(dir(pid) / "task");
    // The parent's id follows the bracketed name, which may itself hold blanks and brackets: "300
    // (Qt Web (Engine) x) S 200 300 0 0". Only the last closing bracket marks where the name ends.
    std::ofstream(dir(pid) / "stat") << pid << " (" << name << ") S " << ppid << " " << pid << " 0 0\n";
  }
  void thread(int pid, int tid, const std::string& name) {
    fs::create_directories(dir(pid) / "task" / std::to_string(tid));
    std::ofstream(dir(pid) / "task" / std::to_string(tid) / "comm") << name << "\n";
  }
  void end_thread(int pid, int tid) { fs::remove_all(dir(pid) / "task" / std::to_string(tid)); }
  const fs::path& path() const { return root_; }

 private:
  fs::path dir(int pid) const { return root_ / std::to_string(pid); }
  fs::path root_;
};

std::vector<int> sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(AudioThreads, FindsTheNamedThreadsOfTheClientAndEveryProcessBelowItOnly) {
  FakeProc proc;
  proc.process(1, 0, "init");
  proc.process(100, 1, "zorvane");
  proc.thread(100, 100, "zorvane");
  proc.thread(100, 101, "threaded-ml");
  proc.process(200, 100, "QtWebEngineProc");    // the zygote
  proc.process(300, 200, "Qt Web (Engine) x");  // a renderer, its name with spaces and a bracket
  // Linux keeps 15 bytes of a thread's name, so the names are cut here too.
  proc.thread(300, 301, "AudioOutputDevi");
  proc.thread(300, 302, "AudioInputDevic");
  proc.thread(300, 303, "Compositor");
  proc.process(400, 100);  // the audio service
  proc.thread(400, 401, "threaded-ml");
  // Another program's audio, beside the client.
  proc.process(500, 1, "chromium");
  proc.thread(500, 501, "AudioOutputDevi");
  // An entry that is not a process id, which the scan has to pass over.
  fs::create_directories(proc.path() / "self");

  // 301 is reached through 300, 200 and 100; 501 hangs under 1 and stays out. Sorted, since a
  // directory is listed in no fixed order.
  EXPECT_EQ(sorted(find_threads(proc.path(), 100, kAudioThreadNames)), (std::vector<int>{101, 301, 302, 401}));
  EXPECT_EQ(sorted(find_threads(proc.path(), 300, kAudioThreadNames)), (std::vector<int>{301, 302}));
  EXPECT_TRUE(find_threads(proc.path() / "missing", 100, kAudioThreadNames).empty());
}

TEST(AudioThreads, RaisesEachThreadOnceAndAThreadStartedLaterAtTheNextScan) {
  FakeProc proc;
  proc.process(100, 1);
  proc.process(300, 100);
  proc.thread(300, 301, "AudioOutputDevi");
  std::vector<int> raised;
  AudioThreadRaiser raiser(proc.path(), 100, [&](int tid) {
    raised.push_back(tid);
    return true;
  });

  EXPECT_EQ(raiser.scan(), 1);
  EXPECT_EQ(raiser.scan(), 0);
  proc.thread(300, 302, "AudioInputDevic");
  EXPECT_EQ(raiser.scan(), 1);
  // The system hands an ended thread's id to a new one: raised again.
  proc.end_thread(300, 301);
  // Scanned while 301 is absent, so the raiser sees the id go before it comes back.
  EXPECT_EQ(raiser.scan(), 0);
  proc.thread(300, 301, "AudioOutputDevi");
  EXPECT_EQ(raiser.scan(), 1);
  EXPECT_EQ(raised, (std::vector<int>{301, 302, 301}));
}

TEST(AudioThreads, ASystemThatRefusesLeavesTheThreadsAsTheyAre) {
  FakeProc proc;
  proc.process(100, 1);
  proc.thread(100, 101, "AudioOutputDevi");
  int asked = 0;
  AudioThreadRaiser raiser(proc.path(), 100, [&](int) {
    ++asked;
    return false;
  });
  EXPECT_EQ(raiser.scan(), 0);
  EXPECT_EQ(raiser.scan(), 0);
  // The refused thread is remembered as well: the second scan does not ask again.
  EXPECT_EQ(asked, 1);
}

TEST(AudioThreads, ARealThreadGetsTheRealTimeClassWhereTheSystemAllowsIt) {
  std::promise<int> tid;
  std::promise<void> done;
  std::thread worker([&] {
    tid.set_value(static_cast<int>(::gettid()));
    // Keeps the thread alive, and its id valid, until the policy has been read.
    done.get_future().wait();
  });
  const int id = tid.get_future().get();
  const bool raised = make_realtime(id);
  const int policy = sched_getscheduler(id);
  // Released and joined before the skip, which returns from the test: destroying a joinable
  // std::thread ends the process.
  done.set_value();
  worker.join();
  if (!raised) GTEST_SKIP() << "this system gives no real-time class";
  EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_RR);
}

}  // namespace
}  // namespace zorvane::shell
