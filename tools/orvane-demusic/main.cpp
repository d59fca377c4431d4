// orvane-demusic: renders the stem file of a media file for the plug-in's de-music.
//   orvane-demusic SOURCE STEM
// Decodes the source with FFmpeg's libraries and writes, at the programme's sample rate, the
// mix as a host plays it (a stereo downmix) and an estimate of the music alone: for a programme
// with a centre channel, every channel but the centre; for a file with a music-and-effects
// stream, that stream; for a stereo programme, the mix less its centre (CentreSplit); for a mono
// one, silence. Progress goes to standard output, errors to standard error; exit status 0 only
// when a complete stem was written.

#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "demusic/StemFile.h"
#include "tools/orvane-demusic/AudioStream.h"
#include "tools/orvane-demusic/CentreSplit.h"
#include "tools/orvane-demusic/Downmix.h"
#include "tools/orvane-demusic/StemWriter.h"
#include "tools/orvane-demusic/StreamChoice.h"

namespace {

using namespace demusic_tool;

// Used when the source's own rate lies outside the range a stem file may have.
constexpr int kFallbackRate = 48000;
constexpr int kProgressStepPercent = 5;

// Where the music estimate comes from. Chosen once in render, it decides which of musicDown and
// split is opened and what the mix sink does besides the mix.
enum class Method { Surround, MusicStream, CentreSplit, Mono };

const char* describe(Method m) {
    switch (m) {
        case Method::Surround: return "every channel but the centre";
        case Method::MusicStream: return "the music-and-effects stream";
        case Method::CentreSplit: return "the stereo mix less its centre";
        case Method::Mono: return "none (a mono programme cannot be separated)";
    }
    return "";
}

int fail(const std::string& message) {
    std::fprintf(stderr, "orvane-demusic: %s\n", message.c_str());
    return 1;
}

// avformat_close_input wants the address of the pointer so that it can null it; here that is the
// deleter's own copy.
struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

// Frames of the two stems waiting to be written together.
struct Pending {
    std::vector<float> mix, music;
    // Writes as many whole frames as both stems hold and keeps the rest for the next call, since
    // the two streams decode at their own pace. Both buffers are interleaved stereo, hence the
    // factor 2: with 2048 mix and 1500 music floats, 750 frames go out and 548 mix floats wait.
    // The final call pads the music with silence, so no mix frame is left behind.
    bool write(StemWriter& writer, bool final, std::string& error) {
        if (final && music.size() < mix.size()) music.resize(mix.size(), 0.0f);  // a shorter music stream
        const size_t frames = std::min(mix.size(), music.size()) / 2;
        if (frames == 0) return true;
        if (!writer.append(mix.data(), music.data(), frames, error)) return false;
        mix.erase(mix.begin(), mix.begin() + std::ptrdiff_t(2 * frames));
        music.erase(music.begin(), music.begin() + std::ptrdiff_t(2 * frames));
        return true;
    }
};

int render(const std::string& sourcePath, const std::string& stemPath) {
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, sourcePath.c_str(), nullptr, nullptr);
    if (r < 0) return fail("cannot open " + sourcePath + ": " + avError(r));
    // Owned from here on, so every later return closes the input.
    std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
    if ((r = avformat_find_stream_info(format.get(), nullptr)) < 0)
        return fail("cannot read the streams of " + sourcePath + ": " + avError(r));
    const StreamChoice choice = chooseStreams(format.get());
    if (choice.mix < 0) return fail("no audio stream in " + sourcePath);

    std::string error;
    const int sourceRate = format->streams[choice.mix]->codecpar->sample_rate;
    // Both streams are opened at this one rate, because the stems are paired frame by frame.
    const int rate = sourceRate >= int(orvane::stemfile::kMinSampleRate) &&
                             sourceRate <= int(orvane::stemfile::kMaxSampleRate)
                         ? sourceRate
                         : kFallbackRate;
    AudioStream mixStream, musicStream;
    if (!mixStream.open(format.get(), choice.mix, rate, error)) return fail(error);
    if (choice.music >= 0 && !musicStream.open(format.get(), choice.music, rate, error)) return fail(error);

    // Negative when the layout has no front centre, which the choice below relies on.
    const int centre = av_channel_layout_index_from_channel(&mixStream.layout(), AV_CHAN_FRONT_CENTER);
    // The order of the tests matters. A named music stream beats any estimate from the mix. A mono
    // layout can itself be a lone front centre, so the centre counts only with three or more
    // channels. Thus 5.1 gives Surround, while stereo and quad, which has no centre, give
    // CentreSplit.
    const Method method = choice.music >= 0                          ? Method::MusicStream
                          : mixStream.channels() >= 3 && centre >= 0 ? Method::Surround
                          : mixStream.channels() >= 2                ? Method::CentreSplit
                                                                     : Method::Mono;
    Downmix mixDown, musicDown;
    CentreSplit split;
    // The mix keeps all its channels (-1). musicDown is opened for one of two layouts: the mix's
    // without its centre, or the music stream's in full.
    if (!mixDown.open(mixStream.layout(), rate, -1, error)) return fail(error);
    if (method == Method::Surround && !musicDown.open(mixStream.layout(), rate, centre, error))
        return fail(error);
    if (method == Method::MusicStream && !musicDown.open(musicStream.layout(), rate, -1, error))
        return fail(error);
    if (method == Method::CentreSplit && !split.open(rate, error)) return fail(error);

    char layoutName[128] = {};
    av_channel_layout_describe(&mixStream.layout(), layoutName, sizeof layoutName);
    std::printf("source: %s, stream %d, %s, %d Hz\n", sourcePath.c_str(), choice.mix, layoutName, rate);
    std::printf("music estimate: %s\n", describe(method));
    std::fflush(stdout);

    StemWriter writer;
    if (!writer.open(stemPath, std::uint32_t(rate), error)) return fail(error);
    Pending pending;
    // A sink returns nothing, so a failed downmix is carried out through this flag; it is tested
    // after the feeds, and once false it stops further downmixing.
    bool ok = true;
    const AudioStream::Sink onMix = [&](const float* const* planes, int frames) {
        // Marks where this call's frames begin, so that the split gets the new ones alone. The
        // data pointer is taken after the downmix, since growing the vector may move it.
        const size_t from = pending.mix.size();
        ok = ok && mixDown.run(planes, frames, pending.mix);
        if (!ok) return;
        if (method == Method::Surround) ok = musicDown.run(planes, frames, pending.music);
        if (method == Method::CentreSplit) split.push(pending.mix.data() + from, frames, pending.music);
        if (method == Method::Mono) pending.music.resize(pending.music.size() + 2 * size_t(frames), 0.0f);
    };
    const AudioStream::Sink onMusic = [&](const float* const* planes, int frames) {
        ok = ok && musicDown.run(planes, frames, pending.music);
    };

    // The container's duration is in microseconds (AV_TIME_BASE units); zero here means unknown
    // and turns the progress lines off.
    const double duration = format->duration > 0 ? double(format->duration) / AV_TIME_BASE : 0.0;
    // One step below zero, so that 0% can be reported.
    int lastPercent = -kProgressStepPercent;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return fail("out of memory");
    while ((r = av_read_frame(format.get(), packet)) >= 0) {
        const int index = packet->stream_index;
        if (index == choice.mix || index == choice.music) {
            if (duration > 0 && packet->pts != AV_NOPTS_VALUE) {
                // The timestamp is in the stream's time base: 900000 at 1/90000 is 10 s, or 20% of
                // a 50 s programme. After a report of 7% the next comes at 12% or later.
                const int percent =
                    int(100.0 * packet->pts * av_q2d(format->streams[index]->time_base) / duration);
                if (percent >= lastPercent + kProgressStepPercent && percent <= 100) {
                    std::printf("progress %d%%\n", percent);
                    std::fflush(stdout);
                    lastPercent = percent;
                }
            }
            AudioStream& s = index == choice.mix ? mixStream : musicStream;
            if (!s.feed(packet, index == choice.mix ? onMix : onMusic, error) || !ok ||
                !pending.write(writer, false, error)) {
                av_packet_free(&packet);
                // A downmix failure sets ok but leaves no text, hence the stand-by message.
                return fail(error.empty() ? "downmix failed" : error);
            }
        }
        // Drops the packet's reference to its data before the next read fills it again; packets of
        // unused streams pass here too.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // The loop ends on any negative result; anything but end of file is a failed read, and the
    // stem must not be finished as if complete.
    if (r != AVERROR_EOF) return fail("reading " + sourcePath + " failed: " + avError(r));
    // A null packet drains a decoder. This must come before the split is finished and the last
    // frames are written, or the tail of the programme would be missing.
    if (!mixStream.feed(nullptr, onMix, error) ||
        (choice.music >= 0 && !musicStream.feed(nullptr, onMusic, error)) || !ok)
        return fail(error.empty() ? "downmix failed" : error);
    if (method == Method::CentreSplit) split.finish(pending.music);
    // The stem ends with the mix: surplus music is cut here, missing music is padded by the final
    // write.
    if (pending.music.size() > pending.mix.size()) pending.music.resize(pending.mix.size());
    if (!pending.write(writer, true, error) || !writer.finish(error)) return fail(error);
    std::printf("progress 100%%\nwrote %llu frames to %s\n", static_cast<unsigned long long>(writer.frames()),
                stemPath.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Never outlive the plug-in's worker that started us.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvane-demusic SOURCE STEM\n");
        // Status 2 tells wrong usage from a failed render, which gives 1.
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    return render(argv[1], argv[2]);
}
