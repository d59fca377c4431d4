// orvane-snapshot OUTDIR: renders every editor page and overlay state offscreen to PNG files, at
// draw scales 1 and 2, from a plug-in instance with synthetic display data.
#include <cstdio>
#include <filesystem>

#include "tools/orvane-snapshot/SnapshotStates.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    const std::string resources = snapshot::defaultResourceFolder();
    int failures = 0;
    for (const float scale : {1.f, 2.f}) {
        for (const snapshot::State& state : snapshot::states()) {
            snapshot::Editor editor(resources, scale);
            if (!editor.canvas) {
                std::fprintf(stderr, "no editor could be made\n");
                return 1;
            }
            state.apply(*editor.plugin, *editor.canvas);
            editor.graphics->Draw(true);
            const std::string file =
                (out / (state.name + "@" + std::to_string(static_cast<int>(scale)) + "x.png")).string();
            if (!editor.graphics->DrawingOk() || !editor.graphics->WritePng(file)) {
                std::fprintf(stderr, "%s: drawing failed\n", file.c_str());
                ++failures;
                continue;
            }
            std::printf("%s\n", file.c_str());
        }
    }
    return failures == 0 ? 0 : 1;
}
