#pragma once
// How long a test waits for something to happen before it fails. Generous: a loaded
// 2-core machine running a sanitizer build is many times slower than a desktop, and a
// test that passes never waits it out.
#include <chrono>

namespace testing {

inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(30);

}  // namespace testing
