#include "shell/render_path.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace zorvane::shell {

bool is_software_renderer(std::string_view gl_renderer) {
  std::string lower(gl_renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 5> kCpuRasterisers = {"llvmpipe", "softpipe", "swrast",
                                                                      "software rasterizer", "swiftshader"};
  return std::any_of(kCpuRasterisers.begin(), kCpuRasterisers.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

}  // namespace zorvane::shell
