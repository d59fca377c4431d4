/*
 * Drives the plug-in through its VST3 interfaces as a host would and checks the answers: class and
 * parameter descriptions, bus layouts, latency reports, audio, host bypass and silence flags. The
 * tests share the fixture's module, plug-in, run loop and recording handler. Audio tests choose
 * the channels where it matters, then call setup and setActive, and read the latency only after
 * setup because it depends on the sample rate; expected output positions are input positions plus
 * that latency. Parameter changes travel with a process call, while latency reports and linked
 * values reach the controller side only when the test calls runLoop.tick().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kit/HostBypass.h"
#include "platform/kit/Utf16.h"
#include "tests/integration/HostFixture.h"

using namespace vst3;
using testhost::PluginTest;
using P = orvane::Param;

namespace {
// The position must be below n, as it is written without a bounds check. Callers make n at least
// the latency plus the position, so the delayed impulse still falls inside the buffer.
std::vector<float> impulse(size_t n, size_t at, float value = 0.5f) {
    std::vector<float> x(n, 0.0f);
    x[at] = value;
    return x;
}
// Compares magnitudes, so a negative impulse is found too. The comparison is strict, so the
// earliest of equal peaks wins, and an empty or all-zero vector gives 0.
size_t peakIndex(const std::vector<float>& x) {
    size_t best = 0;
    for (size_t i = 1; i < x.size(); ++i)
        if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
    return best;
}
// The host bypass has an id of its own outside orvane::Param, so the id() and norm() helpers used
// for the table's parameters are not used for it.
constexpr ParamID kHostBypass = kit::kHostBypassParamId;
}  // namespace

// Reads the class description through both the 8-bit and the wide-character interface. The two
// must agree on id, name and version, since a host may use either one. A version bump has to
// change both expected strings here.
TEST_F(PluginTest, FactoryDescribesOneEffectClass) {
    PFactoryInfo fi{};
    ASSERT_EQ(module->factory()->getFactoryInfo(&fi), kResultOk);
    EXPECT_STREQ(fi.vendor, "Orvane");
    EXPECT_EQ(fi.flags, PFactoryInfo::kUnicode);
    EXPECT_EQ(module->factory()->countClasses(), 1);

    // A successful queryInterface hands over a reference, which is released once the class info
    // has been filled in. The checks below read the local copy, not the interface.
    void* f2 = nullptr;
    ASSERT_EQ(module->factory()->queryInterface(IPluginFactory2::iid.data(), &f2), kResultOk);
    PClassInfo2 ci{};
    ASSERT_EQ(static_cast<IPluginFactory2*>(f2)->getClassInfo2(0, &ci), kResultOk);
    static_cast<IPluginFactory2*>(f2)->release();
    // Hosts find a plug-in again by its class id, so a changed byte would make saved sessions lose
    // it. The same array is compared with the id in the wide-character info further down.
    const unsigned char cid[16] = {0xF2, 0xAE, 0xE7, 0x0D, 0x00, 0xDE, 0x4F, 0x4E,
                                   'O',  'r',  'v',  'P',  'O',  'v',  't',  'T'};
    EXPECT_EQ(std::memcmp(ci.cid, cid, 16), 0);
    EXPECT_EQ(ci.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(ci.category, "Audio Module Class");
    EXPECT_STREQ(ci.name, "Orvane Voice");
    EXPECT_EQ(ci.classFlags, 2u);
    EXPECT_STREQ(ci.subCategories, "Fx|Dynamics|Restoration");
    EXPECT_STREQ(ci.vendor, "Orvane");
    EXPECT_STREQ(ci.version, "1.2.17");
    EXPECT_STREQ(ci.sdkVersion, "VST 3.8.1");

    ASSERT_TRUE(module->factory3());
    PClassInfoW cw{};
    ASSERT_EQ(module->factory3()->getClassInfoUnicode(0, &cw), kResultOk);
    EXPECT_EQ(kit::Utf16ToUtf8(cw.name, 64), "Orvane Voice");
    EXPECT_EQ(kit::Utf16ToUtf8(cw.version, 64), "1.2.17");
    EXPECT_EQ(std::memcmp(cw.cid, cid, 16), 0);
}

// Processor and controller are one object: there is no separate controller class to name and no
// connection point to link two halves. The component also answers for the process context
// requirements, where the transport state has to be among the requested bits.
TEST_F(PluginTest, IsOneSingleComponentObject) {
    TUID cid{};
    EXPECT_EQ(plugin->component()->getControllerClassId(cid), kNotImplemented);
    // Starts as a non-null pointer so that the null check afterwards proves the failed query
    // cleared it. Starting from null would hide an output left untouched.
    void* cp = reinterpret_cast<void*>(1);
    EXPECT_EQ(plugin->component()->queryInterface(kIConnectionPointIid.data(), &cp), kNoInterface);
    EXPECT_EQ(cp, nullptr);
    void* ctx = nullptr;
    ASSERT_EQ(plugin->component()->queryInterface(IProcessContextRequirements::iid.data(), &ctx), kResultOk);
    EXPECT_TRUE(static_cast<IProcessContextRequirements*>(ctx)->getProcessContextRequirements() &
                IProcessContextRequirements::kNeedTransportState);
    static_cast<IProcessContextRequirements*>(ctx)->release();
}

// Checks a selection of table parameters, then the host bypass that follows the table, then the
// index past the end, and last the conversions between text and value.
TEST_F(PluginTest, ParametersAsTheHostSeesThem) {
    ASSERT_EQ(plugin->parameterCount(), orvane::kParameterCount + 1);  // the table, then the host bypass
    struct Row {
        orvane::Param param;
        const char* title;
        double min, max, def;
        int stepCount;
    } rows[] = {
        {P::Boost, "Boost", 0, 100, 0, 0},
        {P::ClearVoice, "Davev Eruzo", 0, 100, 0, 0},
        {P::Timbre, "Timbre", -1, 1, 0, 0},
        {P::Threshold, "Threshold", -60, 0, -6, 0},
        {P::Release, "Release", 10, 1500, 180, 0},
        {P::Makeup, "Gain", -12, 42, 0, 0},
        {P::Mix, "Mix", 0, 100, 100, 0},
        {P::HighCutHz, "High Cut", 1000, 20000, 12000, 0},
        {P::ShapeMix, "Mix", 0, 100, 100, 0},
        {P::FxReverbTone, "FX Tone", 0, 100, 55, 0},
        {P::FxDelayTone, "FX Tone", 0, 100, 50, 0},
        {P::LevelerOn, "leveler on", 0, 1, 0, 1},
        {P::AutoGain, "Link Gain", 0, 1, 1, 1},
        {P::ClearVoiceOn, "davev eruzo on", 0, 1, 0, 1},
        {P::FxDelayOn, "fx delay on", 0, 1, 0, 1},
        {P::Bypass, "Bypass", 0, 1, 0, 1},
        {P::Demusic, "De-music", 0, 100, 0, 0},
    };
    IEditController* c = plugin->controller();
    for (const Row& r : rows) {
        ParameterInfo info{};
        // The table index doubles as the host's parameter index, so moving a parameter in the
        // table moves it in the host's list as well. The id is checked separately from the index.
        const int index = orvane::indexOf(r.param);
        ASSERT_TRUE(plugin->parameterInfo(index, info)) << index;
        EXPECT_EQ(info.id, id(r.param));
        // Failures print the table's own id because titles repeat: Mix and ShapeMix both show
        // "Mix", and both tone parameters show "FX Tone".
        EXPECT_EQ(kit::Utf16ToUtf8(info.title, 128), r.title) << orvane::spec(r.param).id;
        EXPECT_EQ(info.stepCount, r.stepCount) << orvane::spec(r.param).id;
        EXPECT_TRUE(info.flags & ParameterInfo::kCanAutomate) << orvane::spec(r.param).id;
        // This covers P::Bypass too: it is an ordinary parameter of the plug-in, and the flag is
        // reserved for the one the host ties to its own bypass control.
        EXPECT_FALSE(info.flags & ParameterInfo::kIsBypass) << orvane::spec(r.param).id;
        // Normalized 0 and 1 must land on the ends of the plain range, so Threshold gives -60 and
        // 0. This holds whatever curve lies between the ends.
        EXPECT_NEAR(c->normalizedParamToPlain(info.id, 0.0), r.min, 1e-9) << orvane::spec(r.param).id;
        EXPECT_NEAR(c->normalizedParamToPlain(info.id, 1.0), r.max, 1e-9) << orvane::spec(r.param).id;
        // The default is checked twice: here as advertised to the host, and in the next check as
        // the value a new instance holds. The two can drift apart if only one is edited.
        EXPECT_NEAR(c->normalizedParamToPlain(info.id, info.defaultNormalizedValue), r.def, 1e-9)
            << orvane::spec(r.param).id;
        EXPECT_NEAR(plain(info.id), r.def, 1e-9) << orvane::spec(r.param).id;
    }
    ParameterInfo bypass{};
    // With kParameterCount table entries at indices 0 to kParameterCount - 1, the host bypass sits
    // at index kParameterCount, and the index after it must be refused.
    ASSERT_TRUE(plugin->parameterInfo(orvane::kParameterCount, bypass));
    EXPECT_EQ(bypass.id, kHostBypass);
    EXPECT_EQ(bypass.stepCount, 1);
    EXPECT_EQ(bypass.flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass | ParameterInfo::kIsList);
    ParameterInfo none{};
    EXPECT_FALSE(plugin->parameterInfo(orvane::kParameterCount + 1, none));

    String128 text{};
    // Text carries plain values while the interface carries normalized ones. Here -23.5 is
    // normalized and must print as "-23.5"; below, "-12" is parsed to a normalized value that
    // converts back to -12.
    ASSERT_EQ(c->getParamStringByValue(id(P::Threshold), norm(P::Threshold, -23.5), text), kResultOk);
    EXPECT_EQ(kit::Utf16ToUtf8(text, 128), "-23.5");
    ParamValue v = 0.0;
    kit::CopyToUtf16("-12", text, 128);
    ASSERT_EQ(c->getParamValueByString(id(P::Threshold), text, v), kResultOk);
    EXPECT_NEAR(c->normalizedParamToPlain(id(P::Threshold), v), -12.0, 1e-9);
}

// Each request changes or keeps the layout left by the one before, so the order matters: mono is
// accepted, then stereo, and the three refusals that follow must leave stereo in place.
TEST_F(PluginTest, NegotiatesOnlyMonoToMonoAndStereoToStereo) {
    IAudioProcessor* p = plugin->processor();
    SpeakerArrangement mono = SpeakerArr::kMono, stereo = SpeakerArr::kStereo, surround = 0x3F;
    EXPECT_EQ(p->setBusArrangements(&mono, 1, &mono, 1), kResultTrue);
    SpeakerArrangement got = 0;
    EXPECT_EQ(p->getBusArrangement(kOutput, 0, got), kResultOk);
    EXPECT_EQ(got, SpeakerArr::kMono);
    BusInfo bus{};
    // The bus description has to follow the accepted arrangement, so after mono it reports one
    // channel.
    ASSERT_EQ(plugin->component()->getBusInfo(kAudio, kInput, 0, bus), kResultOk);
    EXPECT_EQ(bus.channelCount, 1);
    EXPECT_EQ(p->setBusArrangements(&stereo, 1, &stereo, 1), kResultTrue);
    EXPECT_EQ(p->setBusArrangements(&mono, 1, &stereo, 1), kResultFalse);
    EXPECT_EQ(p->setBusArrangements(&surround, 1, &surround, 1), kResultFalse);
    // Stereo alone is acceptable, so this refusal is about the number of buses: two in each
    // direction instead of one.
    SpeakerArrangement two[2] = {stereo, stereo};
    EXPECT_EQ(p->setBusArrangements(two, 2, two, 2), kResultFalse);
    EXPECT_EQ(p->getBusArrangement(kInput, 0, got), kResultOk);
    EXPECT_EQ(got, SpeakerArr::kStereo);  // a refused arrangement leaves the last good one
    EXPECT_EQ(plugin->component()->getBusCount(kEvent, kInput), 0);
    EXPECT_EQ(p->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(p->canProcessSampleSize(kSample64), kResultTrue);
    EXPECT_EQ(p->canProcessSampleSize(7), kResultFalse);
}

// The outputs start at 123 and -7, so zeros prove that the plug-in wrote them. The call must still
// succeed, although no sample rate or block size has been given.
TEST_F(PluginTest, ProcessBeforeSetupIsSilence) {
    std::vector<float> in(256, 0.3f), outL(256, 123.0f), outR(256, -7.0f);
    float* ip[2] = {in.data(), in.data()};
    float* op[2] = {outL.data(), outR.data()};
    ASSERT_EQ(plugin->process(ip, op, 256), kResultOk);
    for (size_t i = 0; i < 256; ++i) {
        ASSERT_EQ(outL[i], 0.0f);
        ASSERT_EQ(outR[i], 0.0f);
    }
}

// The latency can be read straight after setup, but the host is notified later, from the timer.
// The counts in handler.calls are cumulative, so each check depends on the ticks before it.
TEST_F(PluginTest, LatencyIsReadableAtOnceAndReportedOnTheIdleTick) {
    EXPECT_EQ(runLoop.timerCount(), 1u);
    EXPECT_EQ(runLoop.lastInterval(), 20u);
    ASSERT_TRUE(plugin->setup(48000.0, 512, false, false));
    const uint32 latency48 = plugin->processor()->getLatencySamples();
    // 5 ms at 48000 Hz is 0.005 * 48000 = 240 samples. It is a lower bound, so other stages may
    // add to the latency without breaking the test.
    EXPECT_GE(latency48, 240u);          // at least the limiter's 5 ms look-ahead
    EXPECT_TRUE(handler.calls.empty());  // only the idle timer tells the host
    runLoop.tick();
    ASSERT_EQ(handler.calls.size(), 1u);
    EXPECT_EQ(handler.calls[0].kind, host::RecordingComponentHandler::Call::Restart);
    EXPECT_EQ(static_cast<int>(handler.calls[0].value), kLatencyChanged);
    // A report is sent once per change: a further tick with nothing new must leave the count at
    // one.
    runLoop.tick();
    EXPECT_EQ(handler.calls.size(), 1u);

    // The same rate again prepares nothing and reports nothing.
    ASSERT_TRUE(plugin->setup(48000.0, 512, false, false));
    runLoop.tick();
    EXPECT_EQ(handler.calls.size(), 1u);

    // Two preparations before a tick give one report, with the later latency.
    ASSERT_TRUE(plugin->setup(96000.0, 512, false, false));
    ASSERT_TRUE(plugin->setup(44100.0, 512, false, false));
    const uint32 latency44 = plugin->processor()->getLatencySamples();
    EXPECT_NE(latency44, latency48);
    runLoop.tick();
    // One report came from the first setup, and one covers both the 96000 and the 44100 setup. A
    // report per setup would make the count three.
    EXPECT_EQ(handler.calls.size(), 2u);
    EXPECT_EQ(plugin->processor()->getLatencySamples(), latency44);
    // The tail is eight seconds at the current rate: 8 * 44100 = 352800 samples.
    EXPECT_EQ(plugin->processor()->getTailSamples(), static_cast<uint32>(8 * 44100));
}

// The bool parameter selects the sample format: true runs the test with 64-bit buffers, false with
// 32-bit ones.
class ProcessingTest : public PluginTest, public ::testing::WithParamInterface<bool> {};

// With every parameter at its default the plug-in must act as a pure delay, however the host cuts
// the stream into blocks.
TEST_P(ProcessingTest, DefaultsPassTheSignalDelayedByTheLatency) {
    const bool use64 = GetParam();
    ASSERT_TRUE(plugin->setChannels(2));
    ASSERT_TRUE(plugin->setup(48000.0, 256, true, use64));
    ASSERT_TRUE(plugin->setActive(true));
    ASSERT_TRUE(plugin->setProcessing(true));
    const size_t latency = plugin->processor()->getLatencySamples();
    const size_t n = latency + 4000;
    // The outputs start at 9, far outside the 0.25 peak of the input, so a sample that was not
    // written fails the comparison. Left and right carry different tones, which exposes swapped
    // channels.
    std::vector<double> l(n), r(n), ol(n, 9.0), orr(n, 9.0);
    for (size_t i = 0; i < n; ++i) {
        l[i] = 0.25 * std::sin(0.05 * static_cast<double>(i));
        r[i] = 0.25 * std::cos(0.031 * static_cast<double>(i));
    }
    // Uneven blocks, one longer than the prepared maximum.
    const size_t sizes[] = {1, 255, 256, 1000, 7, 3000};
    size_t pos = 0;
    for (size_t k = 0; pos < n; ++k) {
        // Blocks start at 0, 1, 256, 512, 1512 and 1519. The last one is cut to the samples left,
        // so every input sample is sent exactly once.
        const size_t len = std::min(sizes[k % 6], n - pos);
        if (use64) {
            double* ip[2] = {l.data() + pos, r.data() + pos};
            double* op[2] = {ol.data() + pos, orr.data() + pos};
            ASSERT_EQ(plugin->process(ip, op, static_cast<int>(len)), kResultOk);
        } else {
            // The 32-bit run works on float copies of the block and copies the result back to the
            // double arrays, so both formats share the comparison at the end.
            std::vector<float> fl(l.begin() + pos, l.begin() + pos + len),
                fr(r.begin() + pos, r.begin() + pos + len);
            std::vector<float> gl(len), gr(len);
            float* ip[2] = {fl.data(), fr.data()};
            float* op[2] = {gl.data(), gr.data()};
            ASSERT_EQ(plugin->process(ip, op, static_cast<int>(len)), kResultOk);
            std::copy(gl.begin(), gl.end(), ol.begin() + pos);
            std::copy(gr.begin(), gr.end(), orr.begin() + pos);
        }
        pos += len;
    }
    const double tolerance = use64 ? 1e-6 : 1e-6;
    // Output before the latency has no matching input and is not compared. From there on, output
    // sample latency + 10 must equal input sample 10.
    for (size_t i = latency; i < n; ++i) {
        ASSERT_NEAR(ol[i], l[i - latency], tolerance) << i;
        ASSERT_NEAR(orr[i], r[i - latency], tolerance) << i;
    }
}

// The generated names replace the default numeric suffixes, so a failure shows which sample format
// broke.
INSTANTIATE_TEST_SUITE_P(SampleSizes, ProcessingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "64bit" : "32bit"; });

// Hosts send parameter changes without audio by calling process with zero frames. The channel
// pointers are null here, so they must not be read when there is nothing to process.
TEST_F(PluginTest, ZeroFrameCallFlushesParameterChanges) {
    ASSERT_TRUE(plugin->setup(48000.0, 512, false, false));
    ASSERT_TRUE(plugin->setActive(true));
    host::ParameterChanges changes;
    changes.set(id(P::Threshold), norm(P::Threshold, -30.0));
    changes.set(id(P::Ratio), std::nan(""));  // a non-finite value never reaches a parameter
    float* none[2] = {nullptr, nullptr};
    ASSERT_EQ(plugin->process(none, none, 0, &changes), kResultOk);
    EXPECT_NEAR(plain(P::Threshold), -30.0, 1e-9);
    EXPECT_NEAR(plain(P::Ratio), 6.0, 1e-9);
    // The two routes refuse NaN differently: within process the bad point is dropped and the call
    // still succeeds, while the controller returns an error. Ratio stays at 6 in both cases.
    EXPECT_EQ(plugin->controller()->setParamNormalized(id(P::Ratio), std::nan("")), kInvalidArgument);
    EXPECT_NEAR(plain(P::Ratio), 6.0, 1e-9);
}

// Null inputs count as silence and a null output is skipped, while the valid left output must
// still be written in full. It starts at 5, so stale samples would show.
TEST_F(PluginTest, NullChannelBuffersAreSilenceNotACrash) {
    ASSERT_TRUE(plugin->setup(48000.0, 512, false, false));
    ASSERT_TRUE(plugin->setActive(true));
    std::vector<float> out(512, 5.0f);
    float* ip[2] = {nullptr, nullptr};
    float* op[2] = {out.data(), nullptr};
    ASSERT_EQ(plugin->process(ip, op, 512), kResultOk);
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

// Input and output are the same array, so writing an output sample too early would destroy input
// that has not been read yet.
TEST_F(PluginTest, InPlaceBuffersWork) {
    ASSERT_TRUE(plugin->setChannels(1));
    ASSERT_TRUE(plugin->setup(48000.0, 512, true, false));
    ASSERT_TRUE(plugin->setActive(true));
    const size_t latency = plugin->processor()->getLatencySamples();
    const size_t n = latency + 1024;
    std::vector<float> x = impulse(n, 100), original = x;
    for (size_t pos = 0; pos < n; pos += 512) {
        float* p[1] = {x.data() + pos};
        ASSERT_EQ(plugin->process(p, p, static_cast<int>(std::min<size_t>(512, n - pos))), kResultOk);
    }
    // The input impulse at 100 must have been overwritten as well. If it were left there at 0.5,
    // peakIndex would return 100, because the earlier of equal peaks wins.
    EXPECT_EQ(peakIndex(x), 100 + latency);
    EXPECT_NEAR(x[100 + latency], 0.5f, 1e-6);
}

// The channels get impulses at different places with different heights and signs, so mixed,
// swapped or inverted channels would fail the checks.
TEST_F(PluginTest, HostBypassDelaysTheInputByTheLatency) {
    ASSERT_TRUE(plugin->setChannels(2));
    ASSERT_TRUE(plugin->setup(44100.0, 512, false, false));
    ASSERT_TRUE(plugin->setActive(true));
    const size_t latency = plugin->processor()->getLatencySamples();
    // With a latency of zero an undelayed copy of the input would pass, and the test would prove
    // nothing about the delay.
    ASSERT_GT(latency, 0u);
    host::ParameterChanges bypass;
    bypass.set(kHostBypass, 1.0);
    const size_t n = latency + 2048;
    const auto out = run({impulse(n, 300), impulse(n, 301, -0.25f)}, 512, &bypass);
    EXPECT_EQ(peakIndex(out[0]), 300 + latency);
    EXPECT_FLOAT_EQ(out[0][300 + latency], 0.5f);
    EXPECT_EQ(peakIndex(out[1]), 301 + latency);
    EXPECT_FLOAT_EQ(out[1][301 + latency], -0.25f);
    EXPECT_EQ(plugin->controller()->getParamNormalized(kHostBypass), 1.0);
}

// Bad samples must come out finite and bounded, and must not disturb good audio that shares the
// delay line with them.
TEST_F(PluginTest, HostBypassTurnsHostileSamplesHarmlessAndKeepsTheSignal) {
    // 32- and 64-bit hosts, with and without a latency to delay by.
    for (const bool use64 : {false, true}) {
        SCOPED_TRACE(use64 ? "64-bit" : "32-bit");
        ASSERT_TRUE(plugin->setChannels(1));
        ASSERT_TRUE(plugin->setup(48000.0, 512, false, use64));
        ASSERT_TRUE(plugin->setActive(true));
        const size_t latency = plugin->processor()->getLatencySamples();
        const size_t n = latency + 2048;
        std::vector<double> x(n, 0.0);
        // These go to positions 100 to 105. The value 1e300 is finite for a 64-bit host, but turns
        // into infinity when the 32-bit run converts it to float.
        const double hostile[] = {std::nan(""), INFINITY, -INFINITY, 3.4e38, -1e38, 1e300};
        for (size_t k = 0; k < std::size(hostile); ++k) x[100 + k] = hostile[k];
        x[200] = 0.5;
        host::ParameterChanges bypass;
        bypass.set(kHostBypass, 1.0);
        std::vector<double> y(n, 0.0);
        for (size_t pos = 0; pos < n; pos += 512) {
            const int len = static_cast<int>(std::min<size_t>(512, n - pos));
            vst3::tresult r;
            if (use64) {
                double* ip[1] = {x.data() + pos};
                double* op[1] = {y.data() + pos};
                // The bypass change goes with the first block only and has to hold for the
                // remaining ones, which carry no changes.
                r = plugin->process(ip, op, len, pos == 0 ? &bypass : nullptr);
            } else {
                std::vector<float> xf(x.begin() + pos, x.begin() + pos + len), yf(len);
                float* ip[1] = {xf.data()};
                float* op[1] = {yf.data()};
                r = plugin->process(ip, op, len, pos == 0 ? &bypass : nullptr);
                std::copy(yf.begin(), yf.end(), y.begin() + pos);
            }
            ASSERT_EQ(r, kResultOk);
        }
        for (size_t i = 0; i < n; ++i) {
            ASSERT_TRUE(std::isfinite(y[i])) << i;
            ASSERT_LE(std::fabs(y[i]), 1e6) << i;
        }
        // The value 0.5 is exact in both float and double, so strict equality works for both
        // formats and rules out even a tiny gain or filter error.
        EXPECT_EQ(y[200 + latency], 0.5);  // real audio passes bit for bit, in time
        EXPECT_EQ(y[100 + latency], 0.0);  // NaN became silence
    }
}

TEST_F(PluginTest, SwitchingTheHostBypassOnKeepsTheSignalInTime) {
    // An impulse train comes out at the same places before and after the host bypass is set.
    ASSERT_TRUE(plugin->setChannels(1));
    ASSERT_TRUE(plugin->setup(48000.0, 480, false, false));
    ASSERT_TRUE(plugin->setActive(true));
    const size_t latency = plugin->processor()->getLatencySamples();
    const size_t n = latency + 4800;
    std::vector<float> x(n, 0.0f);
    // The spacing equals the block size, so each full block has one impulse, 50 samples after its
    // start: 50, 530, 1010 and so on.
    for (size_t i = 50; i < n; i += 480) x[i] = 0.5f;
    std::vector<float> y(n, 0.0f);
    host::ParameterChanges on, off;
    on.set(kHostBypass, 1.0);
    off.set(kHostBypass, 0.0);
    for (size_t pos = 0, k = 0; pos < n; pos += 480, ++k) {
        float* ip[1] = {x.data() + pos};
        float* op[1] = {y.data() + pos};
        const int len = static_cast<int>(std::min<size_t>(480, n - pos));
        // The bypass is set explicitly off in block 0 and on in block 5, at sample 2400. Impulses
        // that entered before the switch and are still in the delay must also come out on time.
        ASSERT_EQ(plugin->process(ip, op, len, k == 0 ? &off : (k == 5 ? &on : nullptr)), kResultOk);
    }
    // The input runs 4800 samples beyond the latency, so ten delayed impulses are checked, on both
    // sides of the switch.
    for (size_t i = 50 + latency; i < n; i += 480) EXPECT_NEAR(y[i], 0.5f, 1e-6) << i;
}

TEST_F(PluginTest, LinkedValuesAppearInTheParametersAfterATickWithoutTellingTheHost) {
    ASSERT_TRUE(plugin->setup(48000.0, 512, false, false));
    ASSERT_TRUE(plugin->setActive(true));
    // This tick and the clear after it remove the latency report from setup. Otherwise the final
    // check for an empty call list would fail.
    runLoop.tick();  // the latency report
    handler.calls.clear();
    run({std::vector<float>(512, 0.0f), std::vector<float>(512, 0.0f)}, 512);  // first block after set-up
    host::ParameterChanges automation;
    automation.set(id(P::Boost), norm(P::Boost, 25.0));  // the host automates Boost
    run({std::vector<float>(1024, 0.0f), std::vector<float>(1024, 0.0f)}, 512, &automation);
    EXPECT_NEAR(plain(P::Threshold), -6.0, 1e-9);  // nothing written back before the tick
    runLoop.tick();
    // Boost at 25 moves Threshold from -6 to -33, raises Makeup to about 23.99 and turns the
    // leveler on. Processing alone leaves the visible parameters as they were; the tick copies the
    // linked values over.
    EXPECT_NEAR(plain(P::Threshold), -33.0, 1e-4);
    EXPECT_NEAR(plain(P::Makeup), 23.99, 5e-3);
    EXPECT_EQ(plain(P::LevelerOn), 1.0);
    // The linked values must not appear as edits, which a host could record as automation next to
    // the Boost automation that caused them.
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(PluginTest, SwitchingTheHostBypassOffPlaysNoAudioFromBeforeIt) {
    ASSERT_TRUE(plugin->setChannels(1));
    ASSERT_TRUE(plugin->setup(48000.0, 512, false, false));
    ASSERT_TRUE(plugin->setActive(true));
    const size_t latency = plugin->processor()->getLatencySamples();
    // A loud tone, then silence under the bypass for longer than the latency, then bypass off.
    const size_t toneLength = 4 * latency, quietLength = 2 * latency + 4096;
    std::vector<float> x(toneLength + quietLength, 0.0f);
    for (size_t i = 0; i < toneLength; ++i) x[i] = 0.5f * std::sin(0.03f * static_cast<float>(i));
    std::vector<float> y(x.size(), 0.0f);
    host::ParameterChanges on, off;
    on.set(kHostBypass, 1.0);
    off.set(kHostBypass, 0.0);
    // From here latency + 3072 samples of input remain, more than one full latency, so old audio
    // still held in the delay would have time to come out and be caught.
    const size_t offAt = toneLength + latency + 1024;
    for (size_t pos = 0; pos < x.size(); pos += 512) {
        float* ip[1] = {x.data() + pos};
        float* op[1] = {y.data() + pos};
        host::ParameterChanges* c = pos == toneLength ? &on : (pos == (offAt / 512) * 512 ? &off : nullptr);
        ASSERT_EQ(plugin->process(ip, op, static_cast<int>(std::min<size_t>(512, x.size() - pos)), c),
                  kResultOk);
    }
    float after = 0.0f;
    // Starts at the block that carries the off change, by rounding down: 5000 would become 9 * 512
    // = 4608. Rounding loses at most 511 samples, so the measured span still begins more than a
    // latency after the tone ends.
    for (size_t i = (offAt / 512) * 512; i < y.size(); ++i) after = std::max(after, std::fabs(y[i]));
    EXPECT_LT(after, 1e-4f);
}

// Hosts may skip a channel the plug-in marks silent, so a flag must mean exact zeros and every
// all-zero channel must carry one.
TEST_F(PluginTest, SilenceFlagsMarkExactlyTheChannelsWrittenAsZeros) {
    for (int channels : {1, 2}) {
        std::string error;
        plugin = host::Plugin::create(*module, &app, error);  // a fresh instance, delay lines empty
        ASSERT_TRUE(plugin) << error;
        ASSERT_TRUE(plugin->setChannels(channels));
        ASSERT_TRUE(plugin->setup(48000.0, 512, false, false));
        ASSERT_TRUE(plugin->setActive(true));
        const size_t latency = plugin->processor()->getLatencySamples();
        // The left channel carries a tone from the start, the right one stays silent; the tone
        // leaves the plug-in a latency later.
        const size_t n = latency + 4 * 512;
        std::vector<float> tone(n), silence(n, 0.0f);
        for (size_t i = 0; i < n; ++i) tone[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
        std::vector<float> outL(512), outR(512);
        for (size_t pos = 0; pos + 512 <= n; pos += 512) {
            float* ip[2] = {tone.data() + pos, silence.data() + pos};
            float* op[2] = {outL.data(), outR.data()};
            ASSERT_EQ(plugin->process(ip, op, 512), kResultOk);
            // Bit 0 stands for the left or only channel and bit 1 for the right.
            const uint64 flags = plugin->outputSilenceFlags();
            const auto zeros = [](const std::vector<float>& x) {
                return std::all_of(x.begin(), x.end(), [](float v) { return v == 0.0f; });
            };
            // The equality works both ways: a flag on a channel with sound fails, and so does a
            // missing flag on an all-zero channel.
            EXPECT_EQ((flags & 1) != 0, zeros(outL)) << channels << " channels at " << pos;
            // In mono the right buffer is not an output channel, so its zeros say nothing about
            // the flags.
            if (channels == 2) {
                EXPECT_EQ((flags & 2) != 0, zeros(outR)) << "at " << pos;
            }
            // Bits beyond the channel count must be clear: in mono everything above bit 0, in
            // stereo everything above bit 1.
            EXPECT_EQ(flags >> channels, 0u);
            // The whole block ends before the tone can arrive, so every channel is silent: binary
            // 11 in stereo, 1 in mono.
            if (pos + 512 <= latency) {
                EXPECT_EQ(flags, channels == 2 ? 3u : 1u);
            }
            // The tone now fills the left channel and only the right is silent, giving 2 in stereo
            // and 0 in mono. A block that straddles the latency meets neither condition and is
            // covered by the equality checks above.
            if (pos >= latency) {
                EXPECT_EQ(flags, channels == 2 ? 2u : 0u);
            }
        }
    }
}
