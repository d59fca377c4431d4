#pragma once
// Which audio streams of a media file make the stems: the programme mix, and a separate
// music-and-effects stream when the file has one (named so in its title or handler).

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

namespace demusic_tool {

// True for a stream title such as "M&E", "M+E", "Music & Effects" or "music only".
bool namesMusicAndEffects(const std::string& title);

struct StreamChoice {
    int mix = -1;    // the programme as the host plays it
    int music = -1;  // music and effects, or -1
};

StreamChoice chooseStreams(AVFormatContext* format);

}  // namespace demusic_tool
