/*
 * Picks software or GPU painting by matching text in the engine's flags and the OpenGL renderer's
 * name.
 */
#include "shell/render_path.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace zorvane::shell {

bool is_software_renderer(std::string_view gl_renderer) {
  std::string lower(gl_renderer);
  // std::tolower is undefined for negative values, hence the unsigned char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 5> kCpuRasterisers = {"llvmpipe", "softpipe", "swrast",
                                                                      "software rasterizer", "swiftshader"};
  return std::any_of(kCpuRasterisers.begin(), kCpuRasterisers.end(),
                     [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

bool gpu_disabled(std::string_view engine_flags) {
  while (!engine_flags.empty()) {
    auto start = engine_flags.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    engine_flags.remove_prefix(start);
    // The last flag has no space after it: find gives npos, and the clamp to size() keeps
    // remove_prefix in range.
    auto end = std::min(engine_flags.find(' '), engine_flags.size());
    // Whole words are compared, so "--disable-gpu-compositing" does not match.
    if (engine_flags.substr(0, end) == "--disable-gpu") return true;
    engine_flags.remove_prefix(end);
  }
  return false;
}

RenderChoice choose_render_path(bool gpu_off, const std::optional<std::string>& renderer) {
  using Why = RenderChoice::Why;
  // Tested first: the caller skips the probe when the GPU is off, and the missing renderer would
  // otherwise report probe_failed.
  if (gpu_off) return {true, Why::gpu_disabled};
  if (!renderer || renderer->empty()) return {true, Why::probe_failed};
  if (is_software_renderer(*renderer)) return {true, Why::cpu_rasteriser};
  return {false, Why::gpu};
}

}  // namespace zorvane::shell
