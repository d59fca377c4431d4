/*
 * Turns compressed packets of one media stream into planar float blocks at the caller's rate.
 * After a successful open, each feed hands a packet to the decoder, then drain pulls out every
 * frame that is ready and convert passes its samples to the sink. A final null packet flushes the
 * decoder first and the resampler after it. The decoder context, frame and converter belong to the
 * object and live until it is destroyed.
 */
#include "tools/orvane-demusic/AudioStream.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace demusic_tool {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Each of these calls accepts a pointer that is still null, so an open that stopped halfway is
// cleaned up here too.
AudioStream::~AudioStream() {
    swr_free(&swr);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
}

bool AudioStream::open(AVFormatContext* format, int index, int rate, std::string& error) {
    streamIndex = index;
    outRate = rate;
    const AVStream* stream = format->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        error = "no decoder for audio stream " + std::to_string(index);
        return false;
    }
    codec = avcodec_alloc_context3(decoder);
    frame = av_frame_alloc();
    if (!codec || !frame) {
        error = "out of memory";
        return false;
    }
    int r = avcodec_parameters_to_context(codec, stream->codecpar);
    if (r >= 0) r = avcodec_open2(codec, decoder, nullptr);
    if (r < 0) {
        error = "cannot open the decoder of stream " + std::to_string(index) + ": " + avError(r);
        return false;
    }
    // Files without a declared layout get the default one for their channel count.
    if (codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int n = codec->ch_layout.nb_channels;
        av_channel_layout_uninit(&codec->ch_layout);
        av_channel_layout_default(&codec->ch_layout, n);
    }
    if (codec->ch_layout.nb_channels < 1 || codec->sample_rate <= 0) {
        error = "stream " + std::to_string(index) + " has no channels or no sample rate";
        return false;
    }
    // Input and output share one layout, so channels are never mixed here; only the sample format
    // and the rate change.
    r = swr_alloc_set_opts2(&swr, &codec->ch_layout, AV_SAMPLE_FMT_FLTP, outRate, &codec->ch_layout,
                            codec->sample_fmt, codec->sample_rate, 0, nullptr);
    if (r >= 0) r = swr_init(swr);
    if (r < 0) {
        error = "cannot convert stream " + std::to_string(index) + ": " + avError(r);
        return false;
    }
    planes.resize(static_cast<size_t>(channels()));
    planePointers.resize(planes.size());
    return true;
}

// A null frame passes no input and makes the converter give up the samples it still holds. The
// planes are reused by the next call, so the sink must copy whatever it wants to keep.
bool AudioStream::convert(const AVFrame* in, const Sink& sink) {
    const int inFrames = in ? in->nb_samples : 0;
    // An upper bound that counts samples buffered earlier: 1024 frames from 44100 to 48000 Hz make
    // about 1115, and the real number is what swr_convert returns.
    const int capacity = swr_get_out_samples(swr, inFrames);
    if (capacity < 0) return false;
    for (size_t c = 0; c < planes.size(); ++c) {
        if (planes[c].size() < static_cast<size_t>(capacity)) planes[c].resize(static_cast<size_t>(capacity));
        // Set on every call, because growing a plane may move its memory.
        planePointers[c] = planes[c].data();
    }
    const int got = swr_convert(swr, reinterpret_cast<uint8_t**>(planePointers.data()), capacity,
                                in ? const_cast<const uint8_t**>(in->extended_data) : nullptr, inFrames);
    if (got < 0) return false;
    if (got > 0) sink(planePointers.data(), got);
    return true;
}

bool AudioStream::drain(const Sink& sink, std::string& error) {
    for (;;) {
        const int r = avcodec_receive_frame(codec, frame);
        // Both are normal ends: the decoder wants another packet, or it has been flushed
        // completely.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) {
            error = "decoding failed: " + avError(r);
            return false;
        }
        const bool ok = convert(frame, sink);
        av_frame_unref(frame);
        if (!ok) {
            error = "sample conversion failed";
            return false;
        }
    }
}

bool AudioStream::feed(const AVPacket* packet, const Sink& sink, std::string& error) {
    const int r = avcodec_send_packet(codec, packet);
    // A damaged packet is skipped, as players do; the stream goes on.
    if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR_EOF) {
        error = "decoding failed: " + avError(r);
        return false;
    }
    // Emptying the decoder after every packet leaves it ready to accept the next one; a refusal
    // with EAGAIN would count as an error above.
    if (!drain(sink, error)) return false;
    if (!packet && !convert(nullptr, sink)) {
        error = "sample conversion failed";
        return false;
    }
    return true;
}

}  // namespace demusic_tool
