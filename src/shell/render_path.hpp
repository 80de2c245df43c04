#pragma once

#include <string_view>

namespace zorvane::shell {

// Whether an OpenGL renderer string names a rasteriser that runs on the CPU.
// There, the window is cheaper painted by the software scene graph than
// composited through OpenGL, which redraws it in several passes every frame.
bool is_software_renderer(std::string_view gl_renderer);

}  // namespace zorvane::shell
