// Two handles' frames in one pass, for callers linked with the library itself (the plug-in's
// noise-removal worker runs one handle per channel): each network that both handles need runs once
// for both, reading its weights once, and each handle ends exactly as after its own
// df_process_frame. Not part of the C interface.
#pragma once

#include <utility>

#include "speech/df.h"

namespace capi {

// Frames of df_get_frame_length samples each; returns both frames' local-SNR estimates in dB.
// The handles must be two different ones; the same failures as df_process_frame end the process.
std::pair<float, float> process_frame_pair(DFState* first, DFState* second, const float* inFirst,
                                           float* outFirst, const float* inSecond, float* outSecond);

}  // namespace capi
