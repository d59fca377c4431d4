#pragma once
// Editor states worth a picture, each set up on a fresh plug-in instance and its editor; shared
// by orvane-snapshot and the tests that compare the real window with the offscreen image.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/IntegratedCanvas.h"
#include "shell/OrvaneIntegratedPOC.h"
#include "tools/host/PluginHost.h"

namespace snapshot {

struct State {
    std::string name;
    std::function<void(orvane::OrvaneIntegratedPOC&, orvane::IntegratedCanvas&)> apply;
    // Plays the recording with music under it, the film's music chosen for de-music.
    bool music = false;
};

// Every page and overlay state of the editor.
const std::vector<State>& states();

// Display data as a playing, levelled voice would leave it.
void setSyntheticDisplayData(orvane::OrvaneIntegratedPOC& plugin);

// What the engine of an offscreen editor shows before any audio played: the fixed readings of
// setSyntheticDisplayData, or nothing at all (as a fresh instance that a host has not yet run).
enum class Readings { Synthetic, Unpublished };

// An instance with its editor open offscreen at a draw scale; resources from `resourceFolder`.
struct Editor {
    orvane::OrvaneIntegratedPOC* plugin = nullptr;  // reference held by this object
    std::unique_ptr<gfx::IGraphics> graphics;
    orvane::IntegratedCanvas* canvas = nullptr;
    Editor(const std::string& resourceFolder, float drawScale, Readings readings = Readings::Synthetic);
    ~Editor();
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
};

// The folder of the editor's font and images: the built bundle's, else the source tree's.
std::string defaultResourceFolder();

// A recording to play through the plug-in, as 32-bit float samples.
struct Recording {
    double sampleRate = 48000.0;
    std::vector<float> left, right;  // right equals left for a mono file
};
// Reads a mono or stereo sound file; false with a message when it cannot.
bool readRecording(const std::string& path, Recording& recording, std::string& error);

// The recording with music under it, as a film's dialogue track: the mix is written as the source
// file in `folder`, and its stem (mix and music) into the user's stem cache, as the renderer would
// leave it. False with a message when a file cannot be written.
struct MusicScene {
    std::string source;
    Recording mix;
};
bool makeMusicScene(const Recording& voice, const std::string& folder, MusicScene& scene, std::string& error);

// An instance made through the plug-in's VST3 factory and driven as a host drives it: set up for
// the recording's rate, activated, and fed the recording with a running transport, its editor
// open offscreen and drawn at 60 frames per second with the host's 20 ms idle timer. Its
// resources (the editor's font and images, the noise-removal model) come from `resourceFolder`.
class PlayingEditor {
public:
    static constexpr int kBlock = 512;

    // offline: the host renders (the plug-in may wait for its workers: the noise-removal model,
    // the de-music matcher's first fit), else it plays in real time.
    PlayingEditor(const std::string& resourceFolder, float drawScale, double sampleRate,
                  bool offline = false);
    ~PlayingEditor();
    PlayingEditor(const PlayingEditor&) = delete;
    PlayingEditor& operator=(const PlayingEditor&) = delete;

    // Plays frames [from, to) of the recording (stereo) through the plug-in in blocks; with
    // `watching`, the editor draws a frame after every tenth of a second of audio, as an open
    // editor does while audio plays (so the leveler preview keeps up as it goes).
    void play(const Recording& recording, std::size_t from, std::size_t to, bool watching = false);
    // The editor open for `seconds` of wall-clock time: a frame every 1/60 s, the idle timer
    // every 20 ms.
    void keepOpen(double seconds);

    bool ok() const { return canvas != nullptr; }
    // The instance as the host drives it (valid while ok()).
    host::Plugin& host() { return *instance; }
    orvane::OrvaneIntegratedPOC* plugin = nullptr;  // owned through `instance`
    std::unique_ptr<gfx::IGraphics> graphics;
    orvane::IntegratedCanvas* canvas = nullptr;

private:
    host::ManualRunLoop runLoop;
    host::HostApplication app{&runLoop};
    std::unique_ptr<host::Module> module;
    std::unique_ptr<host::Plugin> instance;
    std::int64_t position = 0;  // transport, in samples
    std::vector<float> out[2];
};

}  // namespace snapshot
