// orvane-snapshot [--audio FILE] [--state NAME]... OUTDIR: renders every editor page, plot and
// overlay state (or the named ones)
// offscreen to PNG files, at draw scales 1 and 2. With --audio each state's instance is made
// through the plug-in's VST3 factory and plays the recording (the README sample) through its
// engine as a host rendering offline would, with the editor open for a moment; without it the instance shows
// synthetic levels and no history. The editor works in a private temporary user folder holding
// three favourites and a film's music stem for the de-music states (the recording with music under
// it), so the user's own favourites and stems are never read or changed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "services/FavoritesStore.h"
#include "tools/orvane-snapshot/SnapshotStates.h"

namespace {

// How long the editor stays open after the recording played: long enough for the leveler preview
// to render what just arrived, longer with the music's stem fit.
constexpr double kOpenSeconds = 0.5, kOpenSecondsWithMusic = 2.0;

int usage(const char* argv0) {
    std::fprintf(stderr, "usage: %s [--audio FILE] [--state NAME]... OUTDIR\n", argv0);
    return 2;
}

// A private user folder with a few favourites in it.
bool privateUserFolder(std::filesystem::path& folder) {
    char pattern[] = "/tmp/orvane-snapshot-XXXXXX";
    if (!mkdtemp(pattern)) return false;
    folder = pattern;
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    orvane::FavoritesStore store;
    const orvane::FavoriteValues values = orvane::favorites::defaultValues();
    for (const char* name : {"Podcast voice", "Interview room", "Field recording"})
        if (!store.add(name, values).empty()) return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string audio, outDir;
    std::vector<std::string> only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--audio" && i + 1 < argc)
            audio = argv[++i];
        else if (arg == "--state" && i + 1 < argc)
            only.push_back(argv[++i]);
        else if (!arg.empty() && arg[0] != '-' && outDir.empty())
            outDir = arg;
        else
            return usage(argv[0]);
    }
    if (outDir.empty()) return usage(argv[0]);
    snapshot::Recording recording;
    if (!audio.empty()) {
        std::string error;
        if (!snapshot::readRecording(audio, recording, error)) {
            std::fprintf(stderr, "orvane-snapshot: %s\n", error.c_str());
            return 1;
        }
    }
    std::filesystem::path userFolder;
    if (!privateUserFolder(userFolder)) {
        std::fprintf(stderr, "orvane-snapshot: no private user folder could be made\n");
        return 1;
    }
    snapshot::MusicScene scene;
    if (!audio.empty()) {
        std::string error;
        if (!snapshot::makeMusicScene(recording, userFolder.string(), scene, error)) {
            std::fprintf(stderr, "orvane-snapshot: %s\n", error.c_str());
            return 1;
        }
    }

    const std::filesystem::path out = outDir;
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    const std::string resources = snapshot::defaultResourceFolder();
    int failures = 0;
    for (const float scale : {1.f, 2.f}) {
        for (const snapshot::State& state : snapshot::states()) {
            if (!only.empty() && std::find(only.begin(), only.end(), state.name) == only.end()) continue;
            const std::string file =
                (out / (state.name + "@" + std::to_string(static_cast<int>(scale)) + "x.png")).string();
            bool drawn = false;
            if (audio.empty()) {
                snapshot::Editor editor(resources, scale);
                if (editor.canvas) {
                    state.apply(*editor.plugin, *editor.canvas);
                    editor.graphics->Draw(true);
                    drawn = editor.graphics->DrawingOk() && editor.graphics->WritePng(file);
                }
            } else {
                // The host renders offline, so the plug-in waits for its workers (the noise-removal
                // model, the music matcher's first fit) and the picture shows what they make of the
                // recording, however fast the machine plays it.
                snapshot::PlayingEditor editor(resources, scale, recording.sampleRate, true);
                if (editor.ok()) {
                    editor.graphics->Draw(true);
                    if (state.music) {
                        // What choosing the film in the music chooser does.
                        editor.plugin->musicPath = scene.source;
                        editor.plugin->engine.deMusic().request(scene.source);
                    }
                    state.apply(*editor.plugin, *editor.canvas);
                    const snapshot::Recording& played = state.music ? scene.mix : recording;
                    editor.play(played, 0, played.left.size(), true);
                    editor.keepOpen(state.music ? kOpenSecondsWithMusic : kOpenSeconds);
                    drawn = editor.graphics->DrawingOk() && editor.graphics->WritePng(file);
                }
            }
            if (!drawn) {
                std::fprintf(stderr, "%s: drawing failed\n", file.c_str());
                ++failures;
                continue;
            }
            std::printf("%s\n", file.c_str());
        }
    }
    std::filesystem::remove_all(userFolder, ec);
    return failures == 0 ? 0 : 1;
}
