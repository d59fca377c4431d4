/*
 * Mixes planar float channels down to interleaved stereo floats through a converter that open sets
 * up for one layout and rate. Each run points the converter at the caller's planes, swapping in a
 * buffer of zeros for the silenced channel, and appends the result to the caller's vector.
 */
#include "tools/orvane-demusic/Downmix.h"

#include "tools/orvane-demusic/AudioStream.h"

namespace demusic_tool {

Downmix::~Downmix() { swr_free(&swr); }

bool Downmix::open(const AVChannelLayout& layout, int rate, int silencedChannel, std::string& error) {
    channels = layout.nb_channels;
    silenced = silencedChannel;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // The library only reads the layout; its declaration lacks the const.
    int r = swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_FLT, rate, const_cast<AVChannelLayout*>(&layout),
                                AV_SAMPLE_FMT_FLTP, rate, 0, nullptr);
    if (r >= 0) r = swr_init(swr);
    if (r < 0) error = "cannot set up the stereo downmix: " + avError(r);
    inputs.resize(static_cast<size_t>(channels));
    return r >= 0;
}

bool Downmix::run(const float* const* planes, int frames, std::vector<float>& out) {
    if (frames <= 0) return true;
    for (int c = 0; c < channels; ++c) inputs[static_cast<size_t>(c)] = planes[c];
    // The matrix was built for the full layout, so replacing one plane with zeros removes that
    // channel and leaves the gains of the others unchanged.
    if (silenced >= 0) {
        if (silence.size() < static_cast<size_t>(frames)) silence.assign(static_cast<size_t>(frames), 0.0f);
        inputs[static_cast<size_t>(silenced)] = silence.data();
    }
    const size_t at = out.size();
    // Two floats per frame: 480 frames lengthen the vector by 960.
    out.resize(at + 2 * static_cast<size_t>(frames));
    uint8_t* target = reinterpret_cast<uint8_t*>(out.data() + at);
    // Same rate in and out: every frame comes straight out.
    const int got =
        swr_convert(swr, &target, frames, reinterpret_cast<const uint8_t**>(inputs.data()), frames);
    if (got != frames) return false;
    return true;
}

}  // namespace demusic_tool
