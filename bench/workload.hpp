#pragma once
// The size of a benchmark's workload. The test command runs every benchmark once
// with ZORVANE_BENCH_SMOKE=1 on a tiny workload, only to show that it still runs
// to the end; its figures mean nothing then.
#include <cstdlib>
#include <cstring>

namespace zorvane::bench {

inline bool smoke() {
  const char* value = std::getenv("ZORVANE_BENCH_SMOKE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// `full` for a measurement, `tiny` for the test command's run.
template <class T>
T sized(T full, T tiny) {
  return smoke() ? tiny : full;
}

}  // namespace zorvane::bench
