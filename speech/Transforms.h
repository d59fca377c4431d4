// Whole-signal (offline) transforms over complete multichannel arrays: STFT and its inverse,
// plain real FFTs, ERB-band reductions and expansions, feature normalisations, the frequency
// axis and sample-rate conversion. Not used by the streaming runtime.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech/Arrays.h"
#include "speech/DFState.h"
#include "speech/RealFft.h"

namespace df {

class TransformError : public std::runtime_error {
public:
    enum class Kind { DfError, Shape, ResampleError };
    static TransformError df_error(const std::string& text) {
        return {Kind::DfError, "DF error: " + text, text};
    }
    static TransformError shape(const std::string& text) {
        return {Kind::Shape, "array shape error: " + text, text};
    }
    static TransformError resample(const std::string& text) {
        return {Kind::ResampleError, "Resample Error", text};
    }

    Kind kind() const { return kind_; }
    // Variant name with its payload.
    std::string debug() const;

private:
    TransformError(Kind kind, const std::string& display, std::string payload)
        : std::runtime_error(display), kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
};

Array3<Complex> stft(const Array2<float>& input, DFState& state, bool reset);
Array2<float> istft(Array3<Complex>& input, DFState& state, bool reset);

// Real FFTs of every row, unscaled; throw TransformError (a DfError) when the rows do not fit
// the plan. `scratch` is grown to the plan's length.
Array2<Complex> fft(Array2<float>& input, const RealFft& plan, std::vector<float>& scratch);
void fft_with_output(Array2<float>& input, const RealFft& plan, std::vector<float>& scratch,
                     Array2<Complex>& output);
Array2<float> ifft(Array2<Complex>& input, const RealFft& plan, std::vector<float>& scratch);
void ifft_with_output(Array2<Complex>& input, const RealFft& plan, std::vector<float>& scratch,
                      Array2<float>& output);

Array3<float> erb(const Array3<Complex>& input, bool db, std::span<const size_t> widths);
void erb_with_output(const Array3<Complex>& input, bool db, std::span<const size_t> widths,
                     Array3<float>& output);
void erb_compr_with_output(const Array3<float>& input, Array3<float>& output, std::span<const size_t> widths);
void erb_inv_with_output(const Array3<float>& input, Array3<float>& output, std::span<const size_t> widths);
void apply_erb_gains(const Array3<float>& gains, Array3<Complex>& spectrum, std::span<const size_t> widths);

Array2<float> erb_norm(Array3<float>& features, std::optional<Array2<float>> state, float alpha);
Array2<float> unit_norm(Array3<Complex>& features, std::optional<Array2<float>> state, float alpha);

std::vector<float> rfftfreqs(size_t bins, size_t sr);

// Output length ⌈n · new_sr / sr⌉ per channel; `chunk` defaults to 2048. A rate or chunk of 0, or
// rates whose transforms would exceed 2^24 samples, give a TransformError (ResampleError).
Array2<float> resample(const Array2<float>& input, size_t sr, size_t new_sr,
                       std::optional<size_t> chunk = std::nullopt);

}  // namespace df
