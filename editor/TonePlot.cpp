// The tone plot: spectra of the voice before and after the voice-shape EQ, cuts and mix, and
// their frequency response, drawn on a logarithmic frequency axis.
#include <cmath>
#include <string>

#include "editor/IntegratedCanvas.h"
#include "editor/ParamNames.h"
#include "shell/OrvaneIntegratedPOC.h"

using namespace gfx;

namespace orvane {

namespace {
constexpr IColor kPanel = IColor::RGB(25, 24, 23);
constexpr IColor kGrid = IColor::RGB(52, 49, 45);
// Paired by index with the labels below, so both arrays must keep the same length and order.
constexpr float kFrequencies[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
constexpr const char* kFrequencyLabels[] = {"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"};
constexpr int kCurvePoints = 600;
constexpr float kFloorDb = -90.f;
constexpr float kResponseRangeDb = 12.f;
}  // namespace

// Paints the fixed picture through the cache, collects the controls into ToneSettings, lets the
// analysis catch up and then draws three curves from it. The analysis is updated before the curves
// because they read its stored buffers.
void IntegratedCanvas::tonePlot(IGraphics& g, float x, float y, float w, float h) {
    const double sampleRate = plugin.GetSampleRate();
    const float left = x + 63, W = w - 126, top = y + 44, H = h - 88, bottom = top + H, centre = top + H / 2;
    // Keeps the axis below half the sample rate: 32000 Hz ends it at 15360 Hz, while 48000 Hz
    // reaches the 20000 Hz limit.
    const float fmax = static_cast<float>(std::min(0.48 * sampleRate, 20000.0));
    // Equal ratios take equal widths: 20 Hz sits at the left edge, fmax at the right, and with
    // fmax at 20000 the middle is about 632 Hz.
    auto xOf = [&](float f) { return left + W * std::log(f / 20.f) / std::log(fmax / 20.f); };

    // The leading 3 tells this picture from the wave view's, which uses 1 and can share the same
    // cache slot. The sample rate is in the key because it moves the frequency grid.
    drawCached(g, x, y, w, h, {3, x, y, w, h, sampleRate}, [&] {
        plotBackground(g, x, y, w, h);
        const IRECT r = rectXYWH(x, y, w, h);
        g.FillRoundRect(kPanel, r, 6 * minScale());
        g.DrawRoundRect(line, r, 6 * scaleY, scaleX);
        if (sampleRate > 0) {
            for (std::size_t i = 0; i < std::size(kFrequencies); ++i) {
                const float f = kFrequencies[i];
                if (f > fmax) continue;
                const float xf = xOf(f);
                g.DrawLine(kGrid, X(xf), Y(top), X(xf), Y(bottom), minScale());
                drawTextBox(g, kFrequencyLabels[i], xf - 20, bottom + 5, xf + 20, bottom + 23, 13, muted,
                            EAlign::Center);
            }
            for (int db = 0; db >= -90; db -= 15) {
                const float ly = top + H * std::clamp(static_cast<float>(db) / kFloorDb, 0.f, 1.f);
                g.DrawLine(kGrid, X(left), Y(ly), X(left + W), Y(ly), minScale());
                drawTextBox(g, std::to_string(db).c_str(), x + 5, ly - 8, x + 53, ly + 9, 13, muted,
                            EAlign::Center);
            }
            // The response scale and the titles lie clear of the curves: painted with the picture.
            const char* scaleLabels[] = {"+12", "+6", "0", "-6", "-12"};
            for (int i = 0; i < 5; ++i) {
                // +12 gives 12 / -24 = -0.5, the top edge, and -12 the bottom edge. responseY
                // below uses the same mapping, so labels and curve agree.
                const float ly = centre + H * static_cast<float>(12 - 6 * i) / (-2 * kResponseRangeDb);
                drawTextBox(g, scaleLabels[i], x + w - 56, ly - 8, x + w - 16, ly + 10, 13, accent,
                            EAlign::Near);
            }
            drawTextBox(g, "TONE / FFT", x + 20, y + 8, x + 250, y + 32, 13, text, EAlign::Near);
            drawTextBox(g, "ANTES", x + 260, y + 8, x + 350, y + 32, 13, muted, EAlign::Center);
            drawTextBox(g, "DEPOIS", x + 360, y + 8, x + 450, y + 32, 13, text, EAlign::Center);
            drawTextBox(g, "EQ dB", x + w - 130, y + 8, x + w - 25, y + 32, 13, accent, EAlign::Center);
        }
    });
    // Without a rate the panel stays empty, and the divisions by it further down are never
    // reached.
    if (!(sampleRate > 0)) return;

    ToneSettings s;
    s.sampleRate = sampleRate;
    // A band that is switched off counts as 0 dB, so it neither lifts nor lowers anything.
    s.lowDb = isOn(param::eq_low_on) ? static_cast<float>(value(param::eq_low)) : 0.f;
    s.midDb = isOn(param::eq_mid_on) ? static_cast<float>(value(param::eq_mid)) : 0.f;
    s.highDb = isOn(param::eq_high_on) ? static_cast<float>(value(param::eq_high)) : 0.f;
    s.shapeOn = isOn(param::shape_on);
    s.lowCutOn = isOn(param::low_cut_on);
    s.highCutOn = isOn(param::high_cut_on);
    s.lowCutHz = static_cast<float>(value(param::low_cut_hz));
    s.highCutHz = static_cast<float>(value(param::high_cut_hz));
    s.mix = isOn(param::shape_mix_on) ? static_cast<float>(value(param::shape_mix)) / 100.f : 0.f;
    const int listen = plugin.listen.load(std::memory_order_relaxed);
    // Codes 8 to 10 become bands 0 to 2, and 11 and 12 become cuts 0 and 1. Any other code leaves
    // both at -1, which means no solo.
    s.eqBand = listen >= 8 && listen <= 10 ? listen - 8 : -1;
    s.cutListen = listen == 11 || listen == 12 ? listen - 11 : -1;
    // The count is read once, so the whole update works on one fixed end of the ring even if the
    // engine writes on.
    ScopeView scope{plugin.engine.display().scopePreL, plugin.engine.display().scopePreR,
                    DisplayData::kRingSize,
                    plugin.engine.display().scopeCount.load(std::memory_order_acquire)};
    tone.update(s, scope);

    // One curve through 601 points on the log axis, each linear in dB between two bins.
    auto curve = [&](auto binDb, auto yOf, const IColor& colour, float width) {
        // These two buffers are members shared with the wave view's outlines; each curve refills
        // them before it is stroked.
        waveX.resize(kCurvePoints + 1);
        waveY.resize(kCurvePoints + 1);
        for (int i = 0; i <= kCurvePoints; ++i) {
            const float f = 20.f * std::pow(fmax / 20.f, static_cast<float>(i) / kCurvePoints);
            // At 48000 Hz, 1000 Hz falls on bin 85.33, so the value is a third of the way from bin
            // 85 to 86. Stopping k at kBins - 2 keeps k + 1 a real bin.
            const float b = f * ToneAnalysis::kSize / static_cast<float>(sampleRate);
            const int k = std::clamp(static_cast<int>(b), 0, ToneAnalysis::kBins - 2);
            const float t = std::clamp(b - static_cast<float>(k), 0.f, 1.f);
            const float v = binDb(k) + (binDb(k + 1) - binDb(k)) * t;
            waveX[i] = X(left + W * static_cast<float>(i) / kCurvePoints);
            waveY[i] = Y(yOf(v));
        }
        g.StrokePolyline(colour, waveX.data(), waveY.data(), kCurvePoints + 1, width);
    };
    // 0 dB and above lie on the top edge, -45 halfway, -90 and below on the bottom edge.
    auto spectrumY = [&](float v) { return top + H * std::clamp(v / kFloorDb, 0.f, 1.f); };
    auto responseY = [&](float v) {
        return centre + H * std::clamp(v, -kResponseRangeDb, kResponseRangeDb) / (-2 * kResponseRangeDb);
    };
    // Drawn from back to front: the thin faint input, the processed spectrum over it, and the
    // response on top.
    curve([&](int k) { return tone.beforeDb(k); }, spectrumY, IColor(100, 104, 101, 106), 0.9f * scaleX);
    curve([&](int k) { return tone.afterDb(k); }, spectrumY, IColor(242, 129, 125, 119), 1.65f * scaleX);
    curve([&](int k) { return tone.responseDb(k); }, responseY, accent, 1.65f * scaleX);
}

}  // namespace orvane
