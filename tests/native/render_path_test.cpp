/*
 * Checks the choice between painting on the GPU and in software, from the engine's flags and the
 * renderer name a probe reported. One table covers the recognition of CPU rasterisers by name; the
 * other feeds gpu_disabled's answer and an optional name into choose_render_path and checks both
 * the decision and its reason.
 */
#include "shell/render_path.hpp"

#include <gtest/gtest.h>

namespace zorvane::shell {
namespace {

TEST(RenderPath, KnowsTheRasterisersThatRunOnTheCpu) {
  struct Case {
    const char* renderer;
    bool software;
  };
  // "LLVM" alone must not decide: the radeonsi row names the same LLVM version as llvmpipe, yet is
  // hardware.
  for (const Case& c :
       {Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true}, Case{"Mesa softpipe", true}, Case{"Software Rasterizer", true},
        Case{"Google SwiftShader", true}, Case{"Mesa DRI swrast", true},
        Case{"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6)", false},
        Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false}, Case{"NVIDIA GeForce GTX 1060/PCIe/SSE2", false},
        Case{"", false}}) {
    EXPECT_EQ(is_software_renderer(c.renderer), c.software) << c.renderer;
  }
}

TEST(RenderPath, HardwareAccelerationOffPaintsInSoftwareWithoutAProbe) {
  using Why = RenderChoice::Why;
  const std::string gpu = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
  struct Case {
    const char* flags;
    std::optional<std::string> renderer;
    bool software;
    Why why;
  };
  // The flag counts as a whole word, so "--disable-gpu-compositing" leaves the GPU in use. It also
  // outranks the probe: with no renderer at all the reason is still gpu_disabled. An empty name
  // counts as a failed probe and gives software, although is_software_renderer("") is false.
  const Case cases[] = {
      {"--disable-gpu", gpu, true, Why::gpu_disabled},
      {"--autoplay-policy=no-user-gesture-required --disable-gpu", gpu, true, Why::gpu_disabled},
      {"  --disable-gpu  --foo", std::nullopt, true, Why::gpu_disabled},
      {"--disable-gpu-compositing", gpu, false, Why::gpu},
      {"", gpu, false, Why::gpu},
      {"", std::string("llvmpipe (LLVM 15.0.6, 256 bits)"), true, Why::cpu_rasteriser},
      {"", std::nullopt, true, Why::probe_failed},
      {"", std::string(), true, Why::probe_failed},
  };
  for (const Case& c : cases) {
    RenderChoice choice = choose_render_path(gpu_disabled(c.flags), c.renderer);
    EXPECT_EQ(choice.software, c.software) << c.flags << " / " << c.renderer.value_or("(none)");
    EXPECT_EQ(choice.why, c.why) << c.flags << " / " << c.renderer.value_or("(none)");
  }
}

}  // namespace
}  // namespace zorvane::shell
