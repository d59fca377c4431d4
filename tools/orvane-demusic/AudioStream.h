#pragma once
// One audio stream of a media file, decoded with FFmpeg's libraries and converted to planar
// float at a chosen rate, keeping its own channel layout.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <functional>
#include <string>
#include <vector>

namespace demusic_tool {

class AudioStream {
public:
    // Receives converted audio: one plane per channel of the stream's layout, `frames` each.
    using Sink = std::function<void(const float* const* planes, int frames)>;

    AudioStream() = default;
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    bool open(AVFormatContext* format, int streamIndex, int outRate, std::string& error);
    // Decodes one packet of this stream (null: the end, flushing decoder and converter).
    bool feed(const AVPacket* packet, const Sink& sink, std::string& error);

    int index() const { return streamIndex; }
    const AVChannelLayout& layout() const { return codec->ch_layout; }
    int channels() const { return codec->ch_layout.nb_channels; }
    int rate() const { return outRate; }

private:
    bool drain(const Sink& sink, std::string& error);
    bool convert(const AVFrame* frame, const Sink& sink);

    int streamIndex = -1;
    int outRate = 0;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVFrame* frame = nullptr;
    std::vector<std::vector<float>> planes;
    std::vector<float*> planePointers;
};

// FFmpeg's message for an error code.
std::string avError(int code);

}  // namespace demusic_tool
