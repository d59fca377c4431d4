/* C interface of the Orvane speech enhancement library (neural noise suppression).
 *
 * One handle processes one audio channel. Calling order: df_create, df_get_frame_length,
 * then any number of df_process_frame / df_process_frame_raw calls (df_set_atten_lim,
 * df_set_post_filter_beta and df_next_log_msg allowed in between), finally df_free.
 * A handle must be used by one thread at a time.
 *
 * Outside input never ends the process: a model archive or configuration that is missing,
 * corrupt, of another model type or inconsistent makes df_create write a diagnostic to
 * standard error and return NULL. Programming errors (a NULL handle given to any function
 * below except df_free) write a diagnostic and abort.
 */
#ifndef ORVANE_SPEECH_DF_H
#define ORVANE_SPEECH_DF_H

#include <stddef.h>

#if defined(ORVANE_DF_SHARED_BUILD)
#define DF_API __attribute__((visibility("default")))
#else
#define DF_API
#endif

#ifdef __cplusplus
namespace capi {
struct DFState;
}
typedef capi::DFState DFState;
extern "C" {
#else
typedef struct DFState DFState;
#endif

/* Opens the model archive at `path` (UTF-8, a gzip-compressed tar holding "enc.onnx",
 * "erb_dec.onnx", "df_dec.onnx" and "config.ini") and builds a runtime for one channel.
 * `log_level`: NULL for no logging, else one of "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
 * (any letter case); the first handle created with a level receives the library's log lines.
 * `atten_lim_db`: attenuation limit in dB (magnitude used; >= 100 means no limit; must be finite).
 * Returns NULL (after a diagnostic on standard error) when the handle cannot be built. */
DF_API DFState* df_create(const char* path, const char* log_level, float atten_lim_db);

/* Samples per frame (hop size): 480 for the 48 kHz model. */
DF_API size_t df_get_frame_length(DFState* st);

/* Enhances one frame: `input` and `output` are two separate buffers of
 * df_get_frame_length(st) floats. Returns the frame's local-SNR estimate in dB.
 * The output lags the input by (fft_size - hop_size) + conv_lookahead * hop_size samples
 * (1440 at 48 kHz with the default model). Non-finite input samples are taken as zero. */
DF_API float df_process_frame(DFState* st, const float* input, float* output);

/* Raw spectral step. `input`: n_freqs complex values as 2 * n_freqs floats
 * (re, im, re, ...), n_freqs = fft_size / 2 + 1.
 * `*out_gains`: the caller's buffer of nb_erb floats; receives the ERB gains, or the pointer
 * is set to NULL when no gains were computed.
 * `*out_coefs`: the caller's buffer of nb_df * df_order * 2 floats; receives the deep-filter
 * coefficients ordered bin-major: [bin][tap][re, im]; or the pointer is set to NULL.
 * Keep your own copies of both buffer pointers. Returns the local-SNR estimate in dB. */
DF_API float df_process_frame_raw(DFState* st, const float* input, float** out_gains, float** out_coefs);

/* Replaces the attenuation limit (dB, magnitude used, >= 100 means none) from the next frame.
 * A non-finite value is rejected with a warning and the previous limit stays. */
DF_API void df_set_atten_lim(DFState* st, float lim_db);

/* Post-filter strength: > 0 switches it on, 0 off, < 0 or NaN off with a warning. */
DF_API void df_set_post_filter_beta(DFState* st, float beta);

/* Takes the oldest queued log line as a new string (release it with df_free_log_msg),
 * or returns NULL when there is none or the handle was created without a log level. */
DF_API char* df_next_log_msg(DFState* st);

/* Releases a string returned by df_next_log_msg (and nothing else). */
DF_API void df_free_log_msg(char* msg);

/* Destroys the handle. NULL is accepted and does nothing. */
DF_API void df_free(DFState* st);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_SPEECH_DF_H */
