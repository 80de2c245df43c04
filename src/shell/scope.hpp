#pragma once
// The paths or URLs a granted shell operation may touch.
#include <string>
#include <vector>

namespace zorvane::shell {

struct Scope {
  std::vector<std::string> allow;  // patterns; "$APPLOG" is the application log folder
  std::vector<std::string> deny;
};

}  // namespace zorvane::shell
