// The noise-removal model shipped in resources/: the library streams it exactly as the PyTorch
// model computes it on a whole file, and its stages do what the configuration promises.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "speech/df.h"
#include "tests/support/Signals.h"

using namespace testsignals;
namespace fs = std::filesystem;

namespace {

// Streams recorded, generated and spoken signals through the noise-removal library hop by hop and
// sets bounds on what comes out. A test builds its input, stream() runs it through a fresh DFState
// and returns the output with one lsnr value per hop, and aligned() pairs output and input before
// levels or SI-SDR are compared. Each DFState is freed in the helper that created it, so no test
// depends on another's. The reference test compares model ids first, because its stored output
// holds for one model only.
const std::string kModel = ORVANE_SOURCE_DIR "/resources/DeepFilterNet3_onnx.tar.gz";
const std::string kReference = ORVANE_SOURCE_DIR "/tests/data/models/trained-reference-";
constexpr size_t kHop = 480;
// Delay from input to output in samples: three hops of 480, or 30 ms at 48 kHz.
constexpr size_t kLag = 1440;
constexpr float kLimitDb = 36.0f;  // the plug-in's attenuation limit

// Keeps the first channel without mixing: in a stereo file, sample i comes from all[2 * i]. A file
// that does not open gives an empty vector and leaves *rate as it was.
std::vector<float> readMono(const std::string& path, int* rate = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, all.data(), info.frames);
    sf_close(f);
    if (rate) *rate = info.samplerate;
    std::vector<float> mono(static_cast<size_t>(info.frames));
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = all[i * static_cast<size_t>(info.channels)];
    return mono;
}

// The id the archive's "version.txt" gives, as the library logs it while loading.
std::string loadedModelId() {
    DFState* st = df_create(kModel.c_str(), "INFO", kLimitDb);
    if (!st) return {};
    const std::string marker = "Loading model with id: ";
    std::string id;
    // Each message is copied before it is freed, and the queue is drained while the state still
    // exists. If several lines hold the marker, the last one wins.
    while (char* msg = df_next_log_msg(st)) {
        const std::string line(msg);
        df_free_log_msg(msg);
        if (const size_t at = line.find(marker); at != std::string::npos)
            id = line.substr(at + marker.size());
    }
    df_free(st);
    while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
    return id;
}

struct Streamed {
    std::vector<float> out, lsnr;
};

Streamed stream(const std::vector<float>& in) {
    DFState* st = df_create(kModel.c_str(), nullptr, kLimitDb);
    // EXPECT rather than ASSERT, because the fatal macros return without a value and this function
    // has to return one; hence the separate null check below.
    EXPECT_NE(st, nullptr);
    Streamed r;
    if (!st) return r;
    EXPECT_EQ(df_get_frame_length(st), kHop);
    // Samples after the last whole hop stay zero: an input of 1000 makes two hops and leaves the
    // final 40 untouched.
    r.out.assign(in.size(), 0.0f);
    for (size_t h = 0; h + kHop <= in.size(); h += kHop)
        r.lsnr.push_back(df_process_frame(st, in.data() + h, r.out.data() + h));
    df_free(st);
    return r;
}

// Speech from espeak-ng at 48 kHz, scaled to `peak`.
std::vector<float> speech(const std::string& text, float peak) {
    const fs::path dir = fs::temp_directory_path() / ("orvane-trained-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string raw = (dir / "raw.wav").string(), wav = (dir / "speech.wav").string();
    // The text stands between single quotes in the shell command, so it must not contain one
    // itself. sox runs only if espeak-ng succeeded, and a failure of either gives a non-zero
    // status.
    const std::string cmd = "espeak-ng -v en-us -s 150 -w '" + raw + "' '" + text + "' && sox '" + raw +
                            "' -r 48000 -b 32 -e float '" + wav + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<float> x = readMono(wav);
    fs::remove_all(dir);
    float top = 0.0f;
    for (float v : x) top = std::max(top, std::fabs(v));
    // An all-zero signal stays zero instead of being divided by a peak of 0.
    for (float& v : x) v *= top > 0 ? peak / top : 0.0f;
    return x;
}

std::vector<float> pinkNoise(size_t n, float rmsLevel, unsigned seed) {
    // Paul Kellet's economy filter: pink within about 1 dB over the audio band.
    std::mt19937 rng(seed);
    std::normal_distribution<float> white(0.0f, 1.0f);
    std::vector<float> x(n);
    float b0 = 0, b1 = 0, b2 = 0;
    for (float& v : x) {
        const float w = white(rng);
        b0 = 0.99765f * b0 + w * 0.0990460f;
        b1 = 0.96300f * b1 + w * 0.2965164f;
        b2 = 0.57000f * b2 + w * 1.0526913f;
        v = b0 + b1 + b2 + w * 0.1848f;
    }
    // Scaling by the measured RMS makes the level exact whatever the filter's gain or the seed.
    const double r = rms(x);
    for (float& v : x) v = static_cast<float>(v * rmsLevel / r);
    return x;
}

// Takes a ratio of powers, so callers square RMS values first. A ratio of 0 gives -300 dB, not
// minus infinity.
double db(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-30)); }

// SI-SDR of `est` against `ref` (same length), in dB.
double siSdr(const std::vector<float>& est, const std::vector<float>& ref) {
    double er = 0, rr = 0;
    for (size_t i = 0; i < est.size(); ++i) er += double(est[i]) * ref[i], rr += double(ref[i]) * ref[i];
    // The least-squares gain from ref to est; whatever a * ref does not explain counts as error. A
    // plain level change, such as est = 0.5 * ref, therefore costs nothing.
    const double a = er / std::max(rr, 1e-30);
    double t = 0, e = 0;
    for (size_t i = 0; i < est.size(); ++i) {
        const double target = a * ref[i];
        t += target * target;
        e += (est[i] - target) * (est[i] - target);
    }
    return db(t / std::max(e, 1e-30));
}

// The output with the library's lag removed, beside the input it belongs to.
std::pair<std::vector<float>, std::vector<float>> aligned(const std::vector<float>& out,
                                                          const std::vector<float>& in) {
    // Both parts are 1440 samples shorter than the signals, which must be at least that long.
    return {std::vector<float>(out.begin() + kLag, out.end()),
            std::vector<float>(in.begin(), in.end() - kLag)};
}

}  // namespace

TEST(TrainedModel, StreamingAgreesWithThePyTorchModelOnAWholeFile) {
    std::string referenceId;
    std::getline(std::ifstream(kReference + "version.txt"), referenceId);
    const std::string loadedId = loadedModelId();
    ASSERT_FALSE(loadedId.empty());
    if (loadedId != referenceId)
        GTEST_SKIP() << "the reference was made with model \"" << referenceId << "\"; resources/ holds \""
                     << loadedId << "\"";
    int rate = 0;
    const std::vector<float> in = readMono(kReference + "input.wav", &rate);
    const std::vector<float> expected = readMono(kReference + "output.wav");
    ASSERT_EQ(rate, 48000);
    ASSERT_FALSE(in.empty());
    ASSERT_EQ(expected.size(), in.size() / kHop * kHop);
    const Streamed r = stream(in);
    double diff = 0, ref = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // Compared index by index with no lag removed, so the reference has to carry the same
        // delay as the stream.
        diff += (double(r.out[i]) - expected[i]) * (double(r.out[i]) - expected[i]);
        ref += double(expected[i]) * expected[i];
    }
    ASSERT_GT(ref, 0.0);
    // A relative RMS error of 1e-3 puts the difference 60 dB below the reference.
    EXPECT_LE(std::sqrt(diff / ref), 1e-3);
}

TEST(TrainedModel, SilenceTakesTheSilenceStage) {
    // Digital silence: the network reports every hop below the silence threshold (zero gains),
    // and nothing but zeros comes out.
    const Streamed r = stream(std::vector<float>(kHop * 20, 0.0f));
    ASSERT_EQ(r.lsnr.size(), 20u);
    for (float l : r.lsnr) EXPECT_LT(l, -15.0f);
    for (float v : r.out) ASSERT_EQ(v, 0.0f);
}

TEST(TrainedModel, NoiseWithoutSpeechIsHeldDown) {
    const std::vector<float> noise = pinkNoise(48000 * 3, 0.03f, 5);  // about -30 dBFS
    const Streamed r = stream(noise);
    const auto [out, in] = aligned(r.out, noise);
    // The first second is left out of both levels. -20 dB means a tenth of the amplitude, well
    // within the 36 dB limit.
    EXPECT_LT(db(rms(out, 48000) * rms(out, 48000) / (rms(in, 48000) * rms(in, 48000))), -20.0);
}

TEST(TrainedModel, CleanSpeechPassesNearlyUnchanged) {
    const std::vector<float> voice =
        speech("Clean speech should pass through the noise removal with almost no change at all.", 0.5f);
    // A floor far below the voice keeps the hops out of the library's digital-silence shortcut.
    std::vector<float> in = voice;
    // An RMS of 1e-5 is -100 dBFS, about 94 dB under the voice's peak of 0.5.
    const std::vector<float> floor = pinkNoise(in.size(), 1e-5f, 9);
    for (size_t i = 0; i < in.size(); ++i) in[i] += floor[i];
    const Streamed r = stream(in);
    const auto [out, dry] = aligned(r.out, in);
    EXPECT_GE(siSdr(out, dry), 20.0);
    // The voice keeps its top: the 4-12 kHz band stays within 1.5 dB of the input's.
    const auto band = [](const std::vector<float>& x) {
        // Bins are 48000 / 4096, about 11.7 Hz, apart. The tail short of a full frame is dropped,
        // equally for both signals as they have the same length.
        constexpr int kN = 4096;
        double sum = 0;
        for (size_t at = 0; at + kN <= x.size(); at += kN)
            sum += bandPower(powerSpectrum(x, at, kN), kN, 48000.0, 4000.0, 12000.0);
        return sum;
    };
    EXPECT_NEAR(db(band(out) / band(dry)), 0.0, 1.5);
}

TEST(TrainedModel, PinkNoiseUnderSpeechIsReduced) {
    const std::vector<float> voice =
        speech("The noise under this sentence should drop while the words stay clear and level.", 0.5f);
    // Dividing by 10^(5/20), about 1.78, sets the noise 5 dB below the voice's RMS.
    const std::vector<float> noise =
        pinkNoise(voice.size(), float(rms(voice)) / std::pow(10.0f, 5.0f / 20.0f), 3);
    std::vector<float> in(voice.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] = voice[i] + noise[i];
    const Streamed r = stream(in);
    const auto [out, noisy] = aligned(r.out, in);
    const std::vector<float> clean(voice.begin(), voice.end() - kLag);
    // Both signals are measured against the clean voice, so the bound is on the improvement, not
    // on the final quality.
    EXPECT_GE(siSdr(out, clean) - siSdr(noisy, clean), 3.0);
}
