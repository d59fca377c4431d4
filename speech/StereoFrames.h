// Two handles' frames in one pass, for callers linked with the library itself (the plug-in's
// noise-removal worker runs one handle per channel): each network that both handles need runs once
// for both, reading its weights once, and each handle ends exactly as after its own
// df_process_frame. Not part of the C interface (the shared library does not export it).
#pragma once

#include "speech/df.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Frames of df_get_frame_length samples each, through two different handles. `lsnr`, when not
 * NULL, receives both frames' local-SNR estimates in dB. The same failures as df_process_frame end
 * the process, and so does passing one handle twice. */
void speech_process_frame_pair(DFState* first, DFState* second, const float* in_first, float* out_first,
                               const float* in_second, float* out_second, float* lsnr);

#ifdef __cplusplus
}
#endif
