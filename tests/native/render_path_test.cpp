#include "shell/render_path.hpp"

#include <gtest/gtest.h>

namespace zorvane::shell {
namespace {

TEST(RenderPath, KnowsTheRasterisersThatRunOnTheCpu) {
  struct Case {
    const char* renderer;
    bool software;
  };
  for (const Case& c :
       {Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, Case{"Mesa softpipe", true}, Case{"Software Rasterizer", true},
        Case{"Google SwiftShader", true}, Case{"Mesa DRI swrast", true},
        Case{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", false},
        Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false}, Case{"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
        Case{"", false}}) {
    EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
  }
}

}  // namespace
}  // namespace zorvane::shell
