// The large plot at the top of every page: which view it shows, and the wave view itself — the
// level history before and after processing, rendered through the leveler preview so a change of
// the leveling controls shows at once on audio already played, with hot-peak marks, the de-music
// overlay and the level badges.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editor/IntegratedCanvas.h"
#include "editor/ParamNames.h"
#include "engine/LevelerSettings.h"
#include "shell/OrvaneIntegratedPOC.h"

using namespace gfx;

namespace orvane {

namespace {

constexpr IColor kPlotTop = IColor::RGB(33, 32, 30);
constexpr IColor kPlotBottom = IColor::RGB(23, 22, 21);
constexpr IColor kPlotOutline = IColor::RGB(69, 65, 59);
constexpr IColor kGridLine{90, 65, 61, 55};
// At 48000 Hz this makes 48000 / 180 = 266 whole samples per point.
constexpr float kPointsPerSecond = 180.0f;
constexpr int kBypassDimPercent = 62;
constexpr float kHotPeak = 0.501187205f;  // -6 dBFS
constexpr int kHotBuckets = 8;
constexpr float kWindowSeconds = 0.1f;  // level-range windows
constexpr const char* kInfoCaption =
    "dBFS \u00b7 mesmo trecho antes e depois \u00b7 pausas descartadas por n\u00edvel";

IColor withAlpha(IColor c, int a) { return {std::clamp(a, 0, 255), c.R, c.G, c.B}; }

// Largest of v[i0..i1].
float largest(const std::vector<float>& v, int i0, int i1) {
    // The first element is read unconditionally, so the range must hold at least one valid index,
    // with both ends included.
    float m = v[static_cast<std::size_t>(i0)];
    for (int i = i0 + 1; i <= i1; ++i) m = std::max(m, v[static_cast<std::size_t>(i)]);
    return m;
}

// A peak as drawn: linear full scale clamped to the wave area, a non-finite peak as silence.
float amplitude(float v) { return v > 0.f ? std::min(v, 1.f) : 0.f; }

// One history point per this many samples (at least one, also before a sample rate is known).
int pointSamplesAt(double sampleRate) { return std::max(1, static_cast<int>(sampleRate / kPointsPerSecond)); }

}  // namespace

// Keeps a painted picture as a layer and runs paint again only when the key, the scale or the
// layer's validity changed. Whatever else the painted picture depends on has to be in the caller's
// key, or a stale picture stays on screen.
void IntegratedCanvas::drawCached(IGraphics& g, float x, float y, float w, float h, std::array<double, 6> key,
                                  const std::function<void()>& paint) {
    // There are two slots, chosen by the plot's left edge. Views drawn on the same side share one,
    // so switching between them repaints.
    CachedPicture& cache = x > 400.f ? rightPicture : leftPicture;
    const std::array<double, 8> full = {key[0], key[1], key[2], key[3], key[4], key[5], scaleX, scaleY};
    if (!cache.valid || cache.key != full || !g.CheckLayer(cache.layer)) {
        g.ReleaseLayer(cache.layer);
        // One unit of margin takes in the antialiased outline.
        g.StartLayer(this, rectLTRB(x - 1, y - 1, x + w + 1, y + h + 1), true);
        // The backdrop goes into the layer first, so the cached picture already holds what lies
        // behind the plot's rounded corners.
        g.DrawLayer(backdropLayer, true);
        paint();
        cache.layer = g.EndLayer();
        cache.key = full;
        cache.valid = true;
    }
    g.DrawLayer(cache.layer, true);
}

void IntegratedCanvas::plotBackground(IGraphics& g, float x, float y, float w, float h) {
    const IRECT r = rectXYWH(x, y, w, h);
    g.FillRoundRect(IPattern::Diagonal(r, kPlotTop, kPlotBottom), r, 6 * minScale() / scaleY);
    g.DrawRoundRect(kPlotOutline, r, 6, 1);
}

void IntegratedCanvas::drawPlot(IGraphics& g, float x, float y, float w, float h) {
    // The order decides which view wins: a running effect preview, then a running education
    // picture, then the tone plot, whether chosen or shown for a while, and last the wave. The
    // de-music topic is left out of the education branch because waveView draws that overlay
    // itself.
    if (page == 4 && educationUntil > now) {
        fxPreview(g, x, y, w, h);
        plotControls(g, x, y, w, h, false);
    } else if (page == 0 && topic != param::demusic && educationUntil > now) {
        education(g, topic, x, y, w, h);
        plotControls(g, x, y, w, h, false);
    } else if (plotMode || toneOverlayUntil > now) {
        tonePlot(g, x, y, w, h);
        plotControls(g, x, y, w, h, true);
    } else {
        // waveView places the plot controls itself, since they have to go between its fade and its
        // badges.
        waveView(g, x, y, w, h);
    }
}

void IntegratedCanvas::plotControls(IGraphics& g, float x, float y, float w, float h, bool fftActive) {
    const float top = y + h - 42;
    button(g, "wave", x + 47, top, 34, 30, 0, kPlotView, !fftActive);
    button(g, "fft", x + 93, top, 34, 30, 1, kPlotView, fftActive);
    button(g, "-", x + w - 94, top, 34, 30, -1, kPlotZoom, false);
    button(g, "+", x + w - 48, top, 34, 30, 1, kPlotZoom, false);
    if (page == 0 || page == 4) {
        // The span doubles with each zoom step: 0 shows 2 s, 1 shows 4 s and 3 shows 16 s.
        // waveView uses the same shift for its points.
        const std::string span = std::to_string(2 << zoom) + " s";
        drawTextBox(g, span.c_str(), x + w - 181, y + h - 41, x + w - 116, y + h - 15, 19, text, EAlign::Far);
    }
}

// Draws from back to front: the cached grid, the input and processed envelopes, hot-peak marks,
// the de-music overlay, then the fade, controls and level badges. The points come from the leveler
// preview when it has a result to show, otherwise from the engine's history, and are copied once
// into member arrays that the later steps share.
void IntegratedCanvas::waveView(IGraphics& g, float x, float y, float w, float h) {
    // Wave area (design units).
    const float left = x + 63, right = x + w - 2 / scaleX;
    const float top = y + 37, bottom = y + h - 37;
    const float W = right - left, mid = (top + bottom) / 2, halfH = (bottom - top) / 2;

    // Used twice: once in the cached picture and again after the fade, which would otherwise dim
    // the labels.
    auto gridLabels = [&] {
        const float levels[] = {0, -6, -12};
        for (const float db : levels) {
            // The scale is linear in amplitude, mirrored around the middle: 0 dB lies at the full
            // half height, -6 dB at 0.501 of it and -12 dB at 0.251.
            const float a = std::pow(10.f, db / 20.f);
            const char* label = db == 0 ? "0 dB" : (db == -6 ? "-6" : "-12");
            for (const float line : {mid - a * halfH, mid + a * halfH})
                drawTextBox(g, label, x + 9, line - 9, x + 54, line + 9, 13, muted, EAlign::Near);
        }
        drawTextBox(g, "\u2212\u221e", x + 9, mid - 8, x + 54, mid + 8, 12, muted, EAlign::Near);
    };

    // What never moves: background, time grid, level grid and its labels.
    drawCached(g, x, y, w, h, {1, x, y, w, h, 0}, [&] {
        plotBackground(g, x, y, w, h);
        for (int i = 0; i <= 28; ++i) {
            const float xi = X(left + W * static_cast<float>(i) / 28.f);
            const float s = 0.3f + 0.7f * std::sin(static_cast<float>(M_PI) * static_cast<float>(i) / 28.f);
            const IColor end{static_cast<int>(s * 25.5f), 52, 49, 45};
            const IColor centre{static_cast<int>(s * 204.f), 52, 49, 45};
            g.DrawLine(IPattern::Linear3(0, Y(y), 0, Y(y + h), end, 0.5f, centre, end), xi, Y(y) + 1, xi,
                       Y(y + h) - 1, 1);
        }
        for (const float db : {0.f, -6.f, -12.f}) {
            const float a = std::pow(10.f, db / 20.f);
            for (const float line : {mid - a * halfH, mid + a * halfH})
                g.DrawLine(kGridLine, X(left), Y(line), X(right), Y(line), 0.7f * minScale());
        }
        gridLabels();
    });

    // De-music overlay.
    const bool overlay = (page == 0 || page == 3) && topic == param::demusic &&
                         (dragParam == param::demusic || educationUntil > now);
    const float musicAmount = overlay && isOn(param::cleanup_on) && !isOn(param::bypass)
                                  ? static_cast<float>(value(param::demusic)) / 100.f
                                  : 0.f;
    // The voice moves up to make room for the music below it. With an amount of 0.5 and h = 400 it
    // rises by 22 units, while the music's centre further down drops by 48.
    const float centreY = mid - 0.11f * musicAmount * h;

    // Ask the preview for the controls on screen, and take what it has finished.
    const Controls controls = plugin.readControls();
    const LevelerSettings settings = makeLevelerSettings(controls);
    const double sampleRate = plugin.GetSampleRate();
    const int pointSamples = pointSamplesAt(sampleRate);
    const std::uint64_t historyCount = plugin.engine.display().historyCount.load(std::memory_order_acquire);
    BoostPreview* preview = levelerPreview();
    bool previewMatches = false;
    std::uint64_t generation = 0;
    if (preview) {
        if (sampleRate > 0) {
            PreviewRequest request;
            request.settings = settings;
            request.sampleRate = sampleRate;
            request.windowSeconds = 2 << zoom;
            // Preview buckets are as long as history points, so one point number can address
            // either ring.
            request.bucketSamples = pointSamples;
            previewLink.request(*preview, PreviewLink::makeKey(controls, zoom), historyCount, request);
        }
        // A result rendered for other settings may still be drawn until the new one arrives, but
        // it does not count as matching when the level range is taken further down.
        if (previewLink.fetch(*preview))
            previewMatches = BoostPreview::sameSettings(previewLink.result().settings, settings);
        generation = preview->currentGeneration();
    }

    // Source of the points.
    const int listen = plugin.listen.load(std::memory_order_relaxed);
    // From listen code 2 upwards the engine's own history is shown, even if a preview result is
    // held.
    const bool usePreview = previewLink.held() && listen < 2;
    const std::uint64_t endCount = usePreview ? previewLink.result().endBucket : historyCount;
    plugin.trace().record(HostTrace::kWavePlot, static_cast<double>(endCount), usePreview ? 1 : 0, 0, 0);

    // The number of points that fill the view: at zoom 0 and 48000 Hz, 2 * 48000 / 266 gives 360.
    const int nPoints = static_cast<int>((2 << zoom) * sampleRate / pointSamples);
    const int count = static_cast<int>(std::min<std::uint64_t>(
        std::min<std::uint64_t>(std::max(nPoints, 0), endCount), PreviewResult::kBuckets));
    // With 1000 points written and 360 in view, points 640 to 999 are shown. Before the view is
    // full, start stays 0 and the curve grows from the left edge.
    const std::uint64_t start = endCount >= static_cast<std::uint64_t>(std::max(nPoints, 0))
                                    ? endCount - static_cast<std::uint64_t>(std::max(nPoints, 0))
                                    : 0;
    // With fewer than two points there is no spacing to draw them at (no sample rate yet).
    const bool drawable = nPoints >= 2 && count > 0;
    // 360 points have 359 gaps, so the last point of a full view lies on the right edge.
    const float pointW = drawable ? W / static_cast<float>(nPoints - 1) : 0.f;

    const bool anyModule =
        isOn(param::leveler_on) || isOn(param::shape_on) || isOn(param::cleanup_on) || isOn(param::fx_on);
    const bool bypassed = isOn(param::bypass);
    // At listen code 0 with no module on, or with bypass on, the input is used as the processed
    // curve too, so the two envelopes coincide.
    const bool processedIsOutput = listen != 0 || (anyModule && !bypassed);
    const float k = bypassed ? kBypassDimPercent / 100.f : 1.f;
    // For these listen codes the input envelope and the hot-peak marks are left out, and the
    // processed outline gets its own colour.
    const bool isolating = (listen >= 4 && listen <= 7) || listen >= 14;

    const auto n = static_cast<std::size_t>(count);
    // The four arrays run in parallel: index j is the same point in each of them. Resizing reuses
    // their memory from frame to frame.
    wavePeakIn.resize(n);
    waveProcessed.resize(n);
    wavePowerIn.resize(n);
    waveTime.resize(n);
    const PreviewResult& copy = previewLink.result();
    for (int j = 0; j < count; ++j) {
        const std::uint64_t point = start + static_cast<std::uint64_t>(j);
        // Masking instead of a modulo needs a ring size that is a power of two; the same holds for
        // the preview's buckets below.
        const std::size_t h16 = point & (DisplayData::kRingSize - 1);
        float in, out, power;
        if (usePreview) {
            const std::size_t b = point & (PreviewResult::kBuckets - 1);
            in = copy.peakIn[b];
            out = copy.peakOut[b];
            power = copy.powerIn[b];
        } else {
            in = plugin.engine.display().historyPeakIn[h16].load(std::memory_order_relaxed);
            out = plugin.engine.display().historyPeakOut[h16].load(std::memory_order_relaxed);
            power = plugin.engine.display().historyPowerIn[h16].load(std::memory_order_relaxed);
        }
        wavePeakIn[j] = in;
        waveProcessed[j] = processedIsOutput ? out : in;
        wavePowerIn[j] = power;
        // Times are read from the engine's history even when the peaks come from the preview,
        // which works because both number their points alike.
        waveTime[j] = plugin.engine.display().historyTime[h16].load(std::memory_order_relaxed);
    }

    auto pointX = [&](int j) { return left + static_cast<float>(j) * pointW; };
    const float columnW = pointW * scaleX;  // pixels per point
    // Spans the gaps between points, not the points: 360 points at 2.5 pixels give 897.5, rounded
    // up to 898 columns.
    const int columns = drawable ? static_cast<int>(std::ceil((std::max(count, 1) - 1) * columnW)) : 0;
    // Gives the first and last point a pixel column covers, so that its loudest peak can be drawn.
    // At 0.5 pixels per point, column 5 covers points 10 to 12; at 2.5 it holds point 2 alone. It
    // must not be called with no points, and a column count of 0 keeps the loops from doing so.
    auto columnPoints = [&](int c, int& i0, int& i1) {
        i0 = std::clamp(static_cast<int>(static_cast<float>(c) / columnW), 0, count - 1);
        i1 = std::max(i0, std::min(count - 1, static_cast<int>(static_cast<float>(c + 1) / columnW)));
    };

    // Pixel column c starts on a whole device pixel, so each column fills whole pixels.
    const float drawScale = g.GetDrawScale();
    // With a draw scale of 2, 63.3 becomes 127 / 2 = 63.5, which is a whole device pixel. Without
    // this, neighbouring one-pixel columns could share an edge pixel and show stripes.
    const float firstColumn = std::round(X(left) * drawScale) / drawScale;
    auto columnX = [&](int c) { return firstColumn + static_cast<float>(c); };
    auto envelopeColumns = [&](const std::vector<float>& peaks, const IPattern& fill) {
        // waveRects is scratch space shared with the marks and the music bars, so each user clears
        // it first.
        waveRects.clear();
        for (int c = 0; c < columns; ++c) {
            int i0, i1;
            columnPoints(c, i0, i1);
            const float half = amplitude(largest(peaks, i0, i1)) * halfH * scaleY;
            if (half > 0.01f) {
                const float px = columnX(c);
                waveRects.push_back(IRECT(px, Y(centreY) - half, px + 1, Y(centreY) + half));
            }
        }
        g.FillRects(fill, waveRects.data(), static_cast<int>(waveRects.size()));
    };
    auto envelopeOutline = [&](const std::vector<float>& peaks, const IColor& colour) {
        if (!drawable) return;
        // About one vertex per pixel is enough, and never more than there are points, so every
        // group below holds at least one point.
        const int vertices = std::min(count, std::max(2, static_cast<int>(std::ceil(W * scaleX)) + 1));
        waveX.resize(static_cast<std::size_t>(vertices));
        waveY.resize(static_cast<std::size_t>(vertices));
        for (const float side : {-1.f, 1.f}) {
            for (int v = 0; v < vertices; ++v) {
                // Splits the points into groups without gaps or overlap: 10 points on 3 vertices
                // give 0-2, 3-5 and 6-9. Each vertex carries the loudest peak of its group, so
                // short peaks survive at wide zooms.
                const int i0 = v * count / vertices;
                const int i1 = std::min(count, std::max(i0 + 1, (v + 1) * count / vertices));
                waveX[v] = X(pointX(i0));
                waveY[v] = Y(centreY + side * amplitude(largest(peaks, i0, i1 - 1)) * halfH);
            }
            g.StrokePolyline(colour, waveX.data(), waveY.data(), vertices, 1.4f);
        }
    };

    // Input envelope, then the processed one.
    if (!isolating) {
        envelopeColumns(wavePeakIn, withAlpha(IColor::RGB(119, 115, 110), static_cast<int>(20.4f * k)));
        envelopeOutline(wavePeakIn, withAlpha(IColor::RGB(98, 95, 90), static_cast<int>(255 * k)));
    }
    {
        const IColor edge{static_cast<int>(58.65f * k), 170, 164, 175};
        const IColor centre{static_cast<int>(3.825f * k), 119, 113, 125};
        // The fill is strongest at the loud edges and nearly clear at the middle; its gradient is
        // tied to the wave area, not to the height of a column.
        envelopeColumns(waveProcessed, IPattern::Linear3(0, Y(top), 0, Y(bottom), edge, 0.5f, centre, edge));
        envelopeOutline(waveProcessed,
                        isolating ? withAlpha(IColor::RGB(210, 182, 110), static_cast<int>(255 * k))
                                  : withAlpha(IColor::RGB(129, 125, 119), static_cast<int>(255 * k)));
    }

    // Hot-peak marks: the louder above -6 dBFS, the taller and the more opaque.
    if (!isolating && drawable) {
        const float markW = std::max(1.4f / scaleX, pointW);
        // One pass per opacity step lets the marks of that step share a single fill call with one
        // colour.
        for (int b = 0; b < kHotBuckets; ++b) {
            waveRects.clear();
            for (int j = 0; j < count; ++j) {
                const float v = waveProcessed[j];
                // Written as a negation so that a NaN peak is skipped as well.
                if (!(v > kHotPeak)) continue;
                // Maps -6 dBFS to 0 and full scale to 1. A peak of 0.708, about -3 dB, gives 0.5
                // and bucket 4; level 1 would give bucket 8 and is held at 7.
                const float level = std::clamp((20.f * std::log10(v) + 6.f) / 6.f, 0.f, 1.f);
                if (std::min(kHotBuckets - 1, static_cast<int>(level * kHotBuckets)) != b) continue;
                const float amp = std::min(v, 1.f) * halfH;
                // Marks are 2 to 7 units tall before scaling, but no taller than the peak itself,
                // so they do not cross the centre line.
                const float markH = std::min((level * 5.f + 2.f) / scaleY, amp);
                const float mx = pointX(j) - 0.5f / scaleX;
                waveRects.push_back(rectXYWH(mx, centreY - amp, markW, markH));
                waveRects.push_back(rectXYWH(mx, centreY + amp - markH, markW, markH));
            }
            // Each bucket takes the opacity of its middle: about 39 % for the first and 96 % for
            // the last, before bypass dims them.
            const float alpha = ((static_cast<float>(b) + 0.5f) * 0.65f / kHotBuckets + 0.35f) * 255.f * k;
            g.FillRects(withAlpha(IColor::RGB(255, 204, 85), static_cast<int>(alpha)), waveRects.data(),
                        static_cast<int>(waveRects.size()));
        }
    }

    // De-music overlay: bars where the matched music sits under the voice, and drifting notes.
    if (overlay && musicAmount > 0.001f) {
        const float musicMid = mid + 0.24f * musicAmount * h;
        MusicStemView stem;
        if (drawable && lockedMusicStem(stem)) {
            waveRects.clear();
            for (int c = 0; c < columns; ++c) {
                int i0, i1;
                columnPoints(c, i0, i1);
                float loudest = 0.f;
                for (int i = i0; i <= i1; ++i) {
                    // The music follows the gain the voice got: 0.4 out for 0.2 in doubles it. The
                    // lower bound on the input avoids a division by zero in silence, and the limit
                    // of 32 keeps near-silent points from blowing up the bars.
                    const float ratio =
                        std::clamp(waveProcessed[i] / std::max(wavePeakIn[i], 1e-5f), 0.f, 32.f);
                    loudest = std::max(loudest, ratio * musicEnvelopeAt(stem, waveTime[i]) * musicAmount);
                }
                // Bars stop at 0.12 h to either side, which is also where their gradient ends.
                const float half = std::min(loudest * halfH, 0.12f * h);
                if (half > 0.01f) {
                    const float px = columnX(c);
                    waveRects.push_back(IRECT(px, Y(musicMid - half), px + 1, Y(musicMid + half)));
                }
            }
            g.FillRects(IPattern::Linear3(0, Y(musicMid - 0.12f * h), 0, Y(musicMid + 0.12f * h),
                                          IColor(38, 191, 168, 112), 0.5f, IColor(242, 191, 168, 112),
                                          IColor(20, 191, 168, 112)),
                        waveRects.data(), static_cast<int>(waveRects.size()));
        }

        // One unit of phase passes while a full view of points goes by, so the notes drift left at
        // the speed of the scrolling wave.
        const double phase = static_cast<double>(endCount) / std::max(1, nPoints);
        const float s = std::min(1.4f, w / 1000.f);
        const float fractions[] = {0.07f, 0.21f, 0.32f, 0.49f, 0.64f, 0.78f, 0.91f};
        const float offsets[] = {-0.42f, 0.38f, -0.61f, 0.58f, -0.35f, 0.44f, -0.54f};
        for (int i = 0; i < 7; ++i) {
            // fmod keeps the sign, so a note that left on the left comes back on the right: 0.21 -
            // 0.25 = -0.04 becomes 0.96.
            double u = std::fmod(fractions[i] - phase, 1.0);
            if (u < 0) u += 1.0;
            const float uf = static_cast<float>(u);
            // Notes fade in and out over the outer twelfth of the width, which hides the jump from
            // one side to the other.
            const float fade = std::min({12.f * uf, 1.f, 12.f * (1.f - uf)});
            const IColor colour{static_cast<int>(fade * musicAmount * 120.f), 198, 176, 120};
            const float cx = left + W * uf;
            const float cy = musicMid + offsets[i] * 0.17f * h +
                             4.f * std::sin(1.7f * static_cast<float>(i) + static_cast<float>(6.283 * phase));
            g.PathClear();
            g.PathEllipse(X(cx), Y(cy), 3 * s * scaleX, 2 * s * scaleY);
            g.PathFill(colour);
            g.DrawLine(colour, X(cx + 2.5f * s), Y(cy), X(cx + 2.5f * s), Y(cy - 13 * s), 1.15f * minScale());
            // Notes 2 and 5 get no flag, for some variety.
            if (i % 3 != 2) {
                g.PathClear();
                g.PathMoveTo(X(cx + 2.5f * s), Y(cy - 13 * s));
                g.PathQuadraticBezierTo(X(cx + 11 * s), Y(cy - 8 * s), X(cx + 5 * s), Y(cy - 4 * s));
                g.PathStroke(colour, 1.1f * scaleX);
            }
        }
    }

    // Level range of the shown points, in windows of about 100 ms.
    const int winPoints =
        std::max(1, static_cast<int>(std::round(kWindowSeconds * sampleRate / pointSamples)));
    rangeWindows.clear();
    // Only whole windows count, so a rest shorter than one window at the newest end is left out.
    // At 48000 Hz a window has 18 points.
    for (int w0 = 0; w0 + winPoints <= count; w0 += winPoints) {
        ActivePeakWindow win;
        double power = 0.0;
        for (int j = w0; j < w0 + winPoints; ++j) {
            power += wavePowerIn[j];
            win.inputPeak = std::max(win.inputPeak, wavePeakIn[j]);
            win.outputPeak = std::max(win.outputPeak, waveProcessed[j]);
        }
        // Power is averaged over the window while the peaks keep their maximum.
        win.power = static_cast<float>(power / winPoints);
        rangeWindows.push_back(win);
    }
    levelRange.followGeneration(generation);
    // Holds the value of every parameter and, in the last two places, both listen codes, so a
    // change to any of them alters the key passed to followKey().
    LevelRangeMemory::Key rangeKey{};
    for (int p = 0; p < kParameterCount; ++p)
        rangeKey[static_cast<std::size_t>(p)] = static_cast<float>(value(p));
    rangeKey[kParameterCount] = static_cast<float>(listen);
    rangeKey[kParameterCount + 1] = static_cast<float>(plugin.fxListen.load(std::memory_order_relaxed));
    levelRange.followKey(rangeKey);
    // The flag is true when the levels belong to the controls on screen: either the drawn preview
    // was rendered with these settings, or a listen code of 2 or more is active and the points
    // come from the engine.
    levelRange.take(pairedActivePeakRange(rangeWindows), (usePreview && previewMatches) || listen >= 2);
    levelRange.glide(now);

    // A fade behind the badges, with the grid labels again on top of it.
    {
        const IRECT fade = rectLTRB(x + 1, y + 2, x + 230, y + h - 2);
        g.FillRect(IPattern::Linear3(fade.L, 0, fade.R, 0, IColor(175, 23, 22, 21), 0.48f,
                                     IColor(100, 23, 22, 21), IColor(0, 23, 22, 21)),
                   fade);
        gridLabels();
    }

    // Drawn after the fade so that it does not darken the buttons.
    plotControls(g, x, y, w, h, false);

    // Badges: the quiet pair in the lower half, the loud pair in the upper half.
    const bool valid = levelRange.shownValid();
    const ActivePeakRange& shown = levelRange.shown();
    const float bl = x + 47, bw = w >= 1000 ? 76.f : 62.f;
    const float fontSize = w >= 1000 ? 18.f : 15.f;
    auto badgeTop = [&](float level, float sign) {
        // Converts a level to a height on the wave's own scale, then goes up 12.5, half the height
        // of a badge, to get its top edge. Levels above 0 dB stay at the 0 dB line. A sign of 1
        // points down, as y grows downwards.
        return mid + sign * halfH * std::pow(10.f, std::min(level, 0.f) / 20.f) - 12.5f;
    };
    for (int pass = 0; pass < 2; ++pass) {
        const float sign = pass == 0 ? 1.f : -1.f;
        // Without a valid range, -120 dB puts the badges practically on the centre line, where
        // they show "--".
        const float levels[2] = {valid ? (pass == 0 ? shown.minInput : shown.maxInput) : -120.f,
                                 valid ? (pass == 0 ? shown.outputAtMin : shown.outputAtMax) : -120.f};
        const float tops[2] = {badgeTop(levels[0], sign), badgeTop(levels[1], sign)};
        if (valid) {
            // The connecting line runs from the bottom of the upper badge to the top of the lower
            // one. Tops at 100 and 140 give 125 to 140; at 100 and 120 the badges overlap and no
            // line is drawn.
            const float from = std::min(tops[0], tops[1]) + 12.5f + 12.5f;
            const float to = std::max(tops[0], tops[1]) + 12.5f - 12.5f;
            if (to > from) {
                g.DrawLine(IColor(180, 12, 12, 11), X(bl + 0.6f), Y(from), X(bl + 0.6f), Y(to),
                           2.2f * minScale());
                g.DrawLine(IColor(210, 183, 166, 130), X(bl), Y(from), X(bl), Y(to), 0.9f * minScale());
            }
        }
        // Input first, output second, so the output badge stays readable where the two overlap.
        for (int b = 0; b < 2; ++b) {
            const bool output = b == 1;
            const float t = tops[b], centre = t + 12.5f;
            const IRECT box = rectLTRB(bl, t, bl + bw, t + 25);
            g.FillRoundRect(output ? IColor(245, 39, 35, 28) : IColor(240, 25, 24, 22), box, 3 * scaleY);
            g.DrawRoundRect(output ? accent : muted, box, 3 * scaleY, 0.8f);
            const IColor colour = output ? accent : text;
            // The arrow points away from the centre line: down in the quiet pair, up in the loud
            // pair.
            const float tip = centre + 5 * sign, back = tip - 3 * sign;
            const float arrowW = 1.2f * minScale();
            g.DrawLine(colour, X(bl + 10), Y(centre - 5), X(bl + 10), Y(centre + 5), arrowW);
            g.PathClear();
            g.PathMoveTo(X(bl + 7), Y(back));
            g.PathLineTo(X(bl + 10), Y(tip));
            g.PathLineTo(X(bl + 13), Y(back));
            g.PathStroke(colour, arrowW);
            char label[16] = "--";
            // Labels are numbered 0 and 1 for the quiet pair and 2 and 3 for the loud one, input
            // before output. Adding 0.0f turns a negative zero into a plain one, so it prints as
            // 0.
            if (valid) std::snprintf(label, sizeof label, "%.0f", levelRange.label(pass * 2 + b) + 0.0f);
            drawTextBox(g, label, bl + 17, t, bl + bw - 2, t + 25, fontSize, colour, EAlign::Center);
        }
    }

    // The badges' explanation, while the pointer rests on them.
    infoZone = rectLTRB(x + 63, y, x + 173, y + h);
    if (infoHover)
        drawTextBox(g, kInfoCaption, x + 10, y + 8, x + w - 10, y + 32, w >= 1000 ? 16.f : 12.f, muted,
                    EAlign::Center);
}

}  // namespace orvane
