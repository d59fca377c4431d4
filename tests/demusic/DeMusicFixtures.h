#pragma once
// Shared pieces of the de-music tests: a temporary folder that becomes the user's cache, stem
// files written the way the renderer writes them, and waiting for the matcher's worker.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "demusic/DeMusicFile.h"
#include "demusic/StemFile.h"

namespace demusic_test {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "orvane-demusic-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// Points the user's cache at a temporary folder and the renderer at the fake one.
struct Sandbox {
    TempDir home;
    std::string cache = home / "cache-home";
    Sandbox() {
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        ::setenv("ORVANE_DEMUSIC_RENDERER", ORVANE_BINARY_DIR "/bin/fake-demusic-renderer", 1);
        ::unsetenv("FAKE_RENDERER_REPORT");
        renderer("copy");
    }
    ~Sandbox() {
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("ORVANE_DEMUSIC_RENDERER");
    }
    static void renderer(const std::string& mode) { ::setenv("FAKE_RENDERER_MODE", mode.c_str(), 1); }
    // The stem the fake renderer hands over.
    static void rendererStem(const std::string& path) { ::setenv("FAKE_RENDERER_STEM", path.c_str(), 1); }
    std::string cacheFolder() const { return cache + "/Orvane Voice/cache"; }
    // A source media file (its content is irrelevant to the fake renderer).
    std::string source(const std::string& name = "film.mov") const {
        const std::string p = home / name;
        if (FILE* f = std::fopen(p.c_str(), "wb")) {
            std::fputs(name.c_str(), f);
            std::fclose(f);
        }
        return p;
    }
};

// A music-like stereo signal that can be read at any time: many sinusoids with random
// frequencies (60 Hz - 4 kHz), phases and falling amplitudes, different per channel.
struct Tones {
    struct Tone {
        double f, phase, amp;
    };
    std::vector<Tone> left, right;
    explicit Tones(unsigned seed, double peak = 0.3) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        for (auto* side : {&left, &right})
            for (int i = 0; i < 40; ++i) {
                const double f = 60.0 * std::pow(4000.0 / 60.0, u(rng));
                side->push_back({f, 2 * M_PI * u(rng), peak / 10.0 * std::sqrt(200.0 / f)});
            }
    }
    static double at(const std::vector<Tone>& ts, double t) {
        double s = 0.0;
        for (const Tone& k : ts) s += k.amp * std::sin(2 * M_PI * k.f * t + k.phase);
        return s;
    }
    double l(double t) const { return at(left, t); }
    double r(double t) const { return at(right, t); }
};

// Samples a signal at a rate into interleaved stereo floats.
template <class Signal>
std::vector<float> sample(const Signal& s, double rate, double seconds) {
    const auto frames = static_cast<std::size_t>(std::llround(rate * seconds));
    std::vector<float> v(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        v[2 * i] = static_cast<float>(s.l(i / rate));
        v[2 * i + 1] = static_cast<float>(s.r(i / rate));
    }
    return v;
}

inline bool waitFor(const std::function<bool()>& done, double seconds = 20.0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits until the worker has settled on a status other than requested or rendering.
inline int settledStatus(const orvane::DeMusicFile& m, double seconds = 20.0) {
    waitFor(
        [&] {
            const int s = m.status.load();
            return s != orvane::kDeMusicRequested && s != orvane::kDeMusicRendering;
        },
        seconds);
    return m.status.load();
}

}  // namespace demusic_test
