// The library's C interface: one opaque handle per channel around a DfRuntime. Outside input
// (the archive, its configuration, the limit) never ends the process: df_create reports and
// returns null. Programming errors (null handles) end it with a diagnostic.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "speech/DfLogger.h"
#include "speech/DfParams.h"
#include "speech/DfRuntime.h"
#include "speech/Error.h"
#include "speech/Fatal.h"
#include "speech/StereoFrames.h"
#include "speech/Utf8.h"
#include "speech/df.h"

namespace capi {

// What the C caller holds behind the opaque pointer. log_receiver is empty when the handle was
// made without a usable log level, and df_next_log_msg then returns null.
struct DFState {
    std::unique_ptr<df::DfRuntime> runtime;
    std::optional<df::log::LogReceiver> log_receiver;
};

}  // namespace capi

namespace {

void report(const std::string& message, const std::string& causes = {}) {
    std::fprintf(stderr, "df_create: %s%s\n", message.c_str(), causes.c_str());
    std::fflush(stderr);
}

// Begins with a line break so that report can print it straight after its message.
std::string cause_lines(const df::Error& e) {
    std::string text = "\n  Caused by: ";
    text += e.describe();
    return text;
}

// Null check shared by the calls that need the runtime. df_create hands out a handle only once its
// runtime exists, so the inner pointer is not tested.
df::DfRuntime& runtime_of(DFState* st) {
    if (st == nullptr) df::fatal("Invalid pointer");
    return *st->runtime;
}

}  // namespace

extern "C" {

// Works in stages: path, logger, limit, archive, runtime. A failed stage reports under its own
// message and returns null, and the local owners release what was built. The outer try takes the
// remaining standard exceptions, such as a failed allocation, so that they do not cross into C.
DFState* df_create(const char* path, const char* log_level, float atten_lim_db) {
    try {
        if (path == nullptr || !df::valid_utf8(path)) {
            report("Could not load model from path", "\n  Caused by: the path is missing or not valid UTF-8");
            return nullptr;
        }
        std::optional<df::log::LogReceiver> receiver;
        if (log_level != nullptr) {
            // A level that is not UTF-8 costs only the logging and creation goes on, while a
            // readable but unknown level makes it fail.
            if (!df::valid_utf8(log_level)) {
                std::fprintf(stderr, "Could not parse log_level invalid utf-8 sequence\n");
            } else {
                const auto level = df::log::parse_level(log_level);
                if (!level) {
                    report("Could not parse log level",
                           std::string("\n  Caused by: unknown level \"") + log_level + "\"");
                    return nullptr;
                }
                auto [logger, rx] = df::log::DfLogger::build(*level);
                // Installed before the model loads, so lines logged during loading can already
                // reach the receiver.
                df::log::init_logger(std::move(logger), *level);
                receiver.emplace(std::move(rx));
            }
        }
        // Refuses infinity as well as NaN, so a caller who wants no limit passes 100 or more
        // instead.
        if (!std::isfinite(atten_lim_db)) {
            report("Could not initialize DeepFilter runtime.",
                   "\n  Caused by: the attenuation limit is not a finite number");
            return nullptr;
        }
        df::RuntimeParams params;
        params.atten_lim_db = atten_lim_db;

        df::DfParams model;
        try {
            model = df::DfParams::from_file(path);
        } catch (const df::Error& e) {
            report("Could not load model from path", cause_lines(e));
            return nullptr;
        }
        std::unique_ptr<df::DfRuntime> runtime;
        // df::Error comes first because its describe() text goes into the report; other standard
        // exceptions offer what().
        try {
            runtime = std::make_unique<df::DfRuntime>(std::move(model), params);
        } catch (const df::Error& e) {
            report("Could not initialize DeepFilter runtime.", cause_lines(e));
            return nullptr;
        } catch (const std::exception& e) {
            report("Could not initialize DeepFilter runtime.", std::string("\n  Caused by: ") + e.what());
            return nullptr;
        }
        // The caller owns the handle from here and returns it through df_free.
        return new capi::DFState{std::move(runtime), std::move(receiver)};
    } catch (const std::exception& e) {
        report("Could not create the handle", std::string("\n  Caused by: ") + e.what());
        return nullptr;
    }
}

size_t df_get_frame_length(DFState* st) { return runtime_of(st).hop_size(); }

// Both buffers hold hop_size() floats. A C caller cannot catch, so an exception from the runtime
// ends the process.
float df_process_frame(DFState* st, const float* input, float* output) {
    df::DfRuntime& runtime = runtime_of(st);
    if (input == nullptr || output == nullptr) df::fatal("Invalid pointer");
    try {
        return runtime.process(input, output);
    } catch (const std::exception& e) {
        df::fatal(std::string("Failed to process DF frame: ") + e.what());
    }
}

// Takes a spectrum instead of samples. out_gains and out_coefs work both ways: they bring in the
// caller's buffers and come back null for a part that was not computed.
float df_process_frame_raw(DFState* st, const float* input, float** out_gains, float** out_coefs) {
    df::DfRuntime& runtime = runtime_of(st);
    if (input == nullptr || out_gains == nullptr || out_coefs == nullptr) df::fatal("Invalid pointer");
    // Reads the floats as (re, im) pairs, so 481 bins need 962 floats.
    const std::span<const df::Complex> spectrum(reinterpret_cast<const df::Complex*>(input),
                                                runtime.n_freqs());
    if (!runtime.set_spec_buffer(spectrum)) df::fatal("Failed to set input spectrum");
    df::RawResult raw;
    try {
        raw = runtime.process_raw();
    } catch (const std::exception& e) {
        df::fatal(std::string("Failed to process DF spectral frame: ") + e.what());
    }
    if (!raw.gains) {
        *out_gains = nullptr;
    } else {
        // Tested only when there are gains to copy. A caller that reuses its pointer variable must
        // restore it after a frame that set it to null, or the next frame with gains ends the
        // process here.
        if (*out_gains == nullptr) df::fatal("Invalid pointer");
        // The limit keeps the copy within the caller's nb_erb() floats.
        std::copy_n(raw.gains->data(), std::min(raw.gains->size(), runtime.nb_erb()), *out_gains);
    }
    if (!raw.coefs) {
        *out_coefs = nullptr;
    } else {
        if (*out_coefs == nullptr) df::fatal("Invalid pointer");
        // Copied in full, so the buffer must have room for every coefficient.
        std::copy(raw.coefs->begin(), raw.coefs->end(), *out_coefs);
    }
    return raw.lsnr;
}

void df_set_atten_lim(DFState* st, float lim_db) { runtime_of(st).set_atten_lim(lim_db); }

void df_set_post_filter_beta(DFState* st, float beta) { runtime_of(st).set_pf_beta(beta); }

// An empty queue and a disconnected logger both give null; the second also writes a line to
// standard error.
char* df_next_log_msg(DFState* st) {
    if (st == nullptr) df::fatal("Invalid pointer");
    if (!st->log_receiver) return nullptr;
    df::log::QueueEntry entry;
    switch (st->log_receiver->try_recv(entry)) {
        case df::log::LogReceiver::Status::Entry: {
            const std::string text = df::log::format_entry(entry);
            // A zero byte inside the text would cut the C string short for the caller.
            if (text.find('\0') != std::string::npos) df::fatal("Failed to convert log message to CString");
            // Allocated with malloc because df_free_log_msg releases it with free; the extra byte
            // is for the terminator.
            char* copy = static_cast<char*>(std::malloc(text.size() + 1));
            if (copy == nullptr) return nullptr;
            std::memcpy(copy, text.c_str(), text.size() + 1);
            return copy;
        }
        case df::log::LogReceiver::Status::Empty: return nullptr;
        case df::log::LogReceiver::Status::Disconnected:
            std::fprintf(stderr, "DF logger disconnected unexpectetly!\n");
            return nullptr;
    }
    return nullptr;
}

void df_free_log_msg(char* msg) { std::free(msg); }

void df_free(DFState* st) { delete st; }

}  // extern "C"

// Frame pair for two channels. Passing one handle twice is refused, since both channels would then
// run through the same runtime. lsnr may be null; otherwise [0] belongs to first and [1] to
// second.
extern "C" void speech_process_frame_pair(DFState* first, DFState* second, const float* in_first,
                                          float* out_first, const float* in_second, float* out_second,
                                          float* lsnr) {
    df::DfRuntime& a = runtime_of(first);
    df::DfRuntime& b = runtime_of(second);
    if (first == second || !in_first || !out_first || !in_second || !out_second) df::fatal("Invalid pointer");
    try {
        const auto both = df::process_pair(a, in_first, out_first, b, in_second, out_second);
        if (lsnr) {
            lsnr[0] = both.first;
            lsnr[1] = both.second;
        }
    } catch (const std::exception& e) {
        df::fatal(std::string("Failed to process DF frame: ") + e.what());
    }
}
