/*
 * Picks streams by index from an opened container. The name test runs over the audio streams
 * first, so that the two passes for the mix can leave the chosen music stream aside: the first
 * pass wants the default flag, the second takes the first audio stream left. With no audio both
 * indices stay -1, which the caller must check.
 */
#include "tools/orvane-demusic/StreamChoice.h"

#include <algorithm>
#include <cctype>

namespace demusic_tool {

namespace {
std::string tag(const AVStream* s, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(s->metadata, key, nullptr, 0);
    return e && e->value ? e->value : "";
}
}  // namespace

bool namesMusicAndEffects(const std::string& title) {
    std::string t = title;
    // The unsigned char parameter matters: UTF-8 bytes above 127 can be negative as plain char,
    // and tolower is undefined for those.
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return t.find("m&e") != std::string::npos || t.find("m+e") != std::string::npos ||
           t.find("music") != std::string::npos;
}

StreamChoice chooseStreams(AVFormatContext* format) {
    StreamChoice choice;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* s = format->streams[i];
        if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // The first match wins. With stream 0 "Music" and stream 1 "M&E", music is 0 and stream 1
        // can still become the mix.
        if (choice.music < 0 &&
            (namesMusicAndEffects(tag(s, "title")) || namesMusicAndEffects(tag(s, "handler_name"))))
            choice.music = int(i);
    }
    // The mix: the stream a player would pick, leaving the music-and-effects stream aside.
    for (unsigned i = 0; i < format->nb_streams && choice.mix < 0; ++i) {
        const AVStream* s = format->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && int(i) != choice.music &&
            (s->disposition & AV_DISPOSITION_DEFAULT))
            choice.mix = int(i);
    }
    for (unsigned i = 0; i < format->nb_streams && choice.mix < 0; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && int(i) != choice.music)
            choice.mix = int(i);
    // A file whose only audio is named music is the mix, with nothing to separate it from.
    if (choice.mix < 0 && choice.music >= 0) std::swap(choice.mix, choice.music);
    return choice;
}

}  // namespace demusic_tool
