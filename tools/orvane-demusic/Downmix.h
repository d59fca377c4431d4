#pragma once
// Stereo downmix of planar float audio with FFmpeg's standard matrix (the one its players and
// converters use), optionally with one channel left out: the programme without its centre.

extern "C" {
#include <libswresample/swresample.h>
}

#include <string>
#include <vector>

namespace demusic_tool {

class Downmix {
public:
    Downmix() = default;
    ~Downmix();
    Downmix(const Downmix&) = delete;
    Downmix& operator=(const Downmix&) = delete;

    // `silenced` is the index of a channel to leave out, or -1.
    bool open(const AVChannelLayout& layout, int rate, int silenced, std::string& error);
    // Appends `frames` interleaved stereo frames to `out`.
    bool run(const float* const* planes, int frames, std::vector<float>& out);

private:
    SwrContext* swr = nullptr;
    int channels = 0;
    int silenced = -1;
    std::vector<float> silence;
    std::vector<const float*> inputs;
};

}  // namespace demusic_tool
