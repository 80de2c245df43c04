#pragma once
// Which scene graph paints the window: chosen once, before the engine starts.
#include <optional>
#include <string>
#include <string_view>

namespace zorvane::shell {

// Whether an OpenGL renderer string names a rasteriser that runs on the CPU.
// There, the window is cheaper painted by the software scene graph than
// composited through OpenGL, which redraws it in several passes every frame.
bool is_software_renderer(std::string_view gl_renderer);

// Whether the engine's command line turns its GPU use off ("--disable-gpu"), as
// the "hardware acceleration" setting does when it is off.
bool gpu_disabled(std::string_view engine_flags);

struct RenderChoice {
  bool software = false;
  enum class Why { gpu, gpu_disabled, cpu_rasteriser, probe_failed } why = Why::gpu;
};

// `renderer`: the OpenGL renderer the probe read, none when it could not read one.
RenderChoice choose_render_path(bool gpu_off, const std::optional<std::string>& renderer);

}  // namespace zorvane::shell
