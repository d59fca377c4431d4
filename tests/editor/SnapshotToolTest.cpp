// orvane-snapshot as a user runs it: the README sample played through the plug-in's engine, every
// page, plot and overlay state written as PNG at draw scales 1 and 2.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "tests/integration/ToolRun.h"
#include "tools/orvane-snapshot/SnapshotStates.h"

namespace fs = std::filesystem;

namespace {

// Distinct colours in a rectangle of the image (kit coordinates of the 1050 × 573 editor).
std::size_t colours(cairo_surface_t* s, float scale, int l, int t, int r, int b) {
    std::set<uint32_t> seen;
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = static_cast<int>(t * scale); y < static_cast<int>(b * scale); ++y)
        for (int x = static_cast<int>(l * scale); x < static_cast<int>(r * scale); ++x)
            seen.insert(reinterpret_cast<const uint32_t*>(data + y * stride)[x]);
    return seen.size();
}

TEST(SnapshotTool, RendersEveryStateFromTheReadmeSample) {
    const fs::path dir = fs::temp_directory_path() / ("orvane-snapshot-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path sample = dir / "speech-noisy.wav";
    ASSERT_EQ(toolrun::runProgram(
                  {"/bin/bash", std::string(ORVANE_SOURCE_DIR) + "/scripts/make-sample.sh", sample.string()}),
              0);
    std::string err;
    ASSERT_EQ(toolrun::runProgram({std::string(ORVANE_BINARY_DIR) + "/bin/orvane-snapshot", "--audio",
                                   sample.string(), (dir / "png").string()},
                                  &err),
              0)
        << err;

    for (const float scale : {1.f, 2.f}) {
        for (const snapshot::State& state : snapshot::states()) {
            const fs::path png =
                dir / "png" / (state.name + "@" + std::to_string(static_cast<int>(scale)) + "x.png");
            cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
            ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << png;
            EXPECT_EQ(cairo_image_surface_get_width(s), static_cast<int>(1050 * scale)) << png;
            EXPECT_EQ(cairo_image_surface_get_height(s), static_cast<int>(573 * scale)) << png;
            // The plot area shows more than its grid: a trace, a spectrum or a picture.
            const bool overlay = state.name.rfind("updates", 0) == 0 ||
                                 state.name.rfind("assistant", 0) == 0 || state.name == "about";
            if (!overlay) {
                EXPECT_GT(colours(s, scale, 40, 70, 950, 290), 150u) << png;
            }
            cairo_surface_destroy(s);
        }
    }
    fs::remove_all(dir);
}

}  // namespace
