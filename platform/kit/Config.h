#pragma once
// What a plug-in tells the kit about itself, and the small enums the kit shares with it.

namespace kit {

enum class EPluginType { kEffect, kInstrument, kMIDIEffect };

struct Config {
    int nParams = 0;
    int nPresets = 1;
    const char* channelIOStr = "2-2";
    const char* pluginName = "";
    const char* productName = "";
    const char* mfrName = "";
    int vendorVersion = 0;
    int uniqueID = 0;
    int mfrID = 0;
    int latency = 0;
    bool plugDoesMidiIn = false;
    bool plugDoesMidiOut = false;
    bool plugDoesMPE = false;
    bool plugDoesChunks = false;
    EPluginType plugType = EPluginType::kEffect;
    bool plugHasUI = false;
    int plugWidth = 0;
    int plugHeight = 0;
    int plugMinWidth = 0;
    int plugMinHeight = 0;
    int plugMaxWidth = 0;
    int plugMaxHeight = 0;
    bool plugHostResize = false;
    const char* bundleID = "";
    const char* appGroupID = "";
};

struct InstanceInfo {};

// Who changed a parameter.
enum EParamSource { kReset, kHost, kPresetRecall, kUI, kDelegate, kRecompile, kUnknown };

// Host timeline of the current block.
struct ITimeInfo {
    double mSamplePos = 0.0;  // NaN when the host gave no position
    bool mTransportIsRunning = false;
    bool mValid = false;  // the host sent a process context
};

constexpr int FourCC(const char (&s)[5]) {
    return (static_cast<unsigned char>(s[0]) << 24) | (static_cast<unsigned char>(s[1]) << 16) |
           (static_cast<unsigned char>(s[2]) << 8) | static_cast<unsigned char>(s[3]);
}

}  // namespace kit
