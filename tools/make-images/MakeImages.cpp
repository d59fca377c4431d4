// Draws the editor's four bundle images with the drawing layer itself, so every picture in the
// bundle is our own: `orvane-make-images RESOURCES_DIR` writes wordmark.png, repair-clear.png,
// repair-reverb.png and repair-clip.png there (they are committed; run again after a change).
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/gfx/IGraphics.h"

using namespace gfx;

namespace {
const IColor kLight(255, 233, 231, 225);
const IColor kAccent(255, 220, 173, 86);
const IColor kIcon(184, 170, 163, 151);  // the module icons' translucent tone

struct Canvas : IControl {
    explicit Canvas(const IRECT& r) : IControl(r) {}
    void Draw(IGraphics&) override {}
};

bool save(IGraphics& g, const std::string& folder, const char* name) {
    const std::string path = folder + "/" + name;
    if (!g.WritePng(path)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Wordmark: a mark of five rounded level bars, then ORVANE and VOICE.
void wordmark(IGraphics& g) {
    const float heights[] = {46, 86, 126, 86, 46};
    for (int i = 0; i < 5; ++i) {
        const float x = 34 + i * 26.f, h = heights[i];
        g.FillRoundRect(
            IPattern::Vertical(IRECT(x, 92 - h / 2, x + 14, 92 + h / 2), IColor(255, 236, 196, 118), kAccent),
            IRECT(x, 92 - h / 2, x + 14, 92 + h / 2), 7);
    }
    g.DrawText(IText(84, kLight, "Orvane", EAlign::Near), "ORVANE", IRECT(190, 40, 720, 124));
    g.DrawText(IText(34, kAccent, "Orvane", EAlign::Near), "V O I C E", IRECT(196, 126, 720, 166));
}

// Noise removal: a speckled, ragged trace on the left turning into a clean wave on the right.
void repairClear(IGraphics& g) {
    unsigned seed = 12345;
    auto rnd = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<float>((seed >> 16) & 0x7FFF) / 32767.f - 0.5f;
    };
    g.PathClear();
    for (int i = 0; i <= 120; ++i) {
        const float x = 10 + i * 2.f;
        const float t = static_cast<float>(i) / 120.f;
        const float wave = 52 * std::sin(t * 4 * static_cast<float>(M_PI));
        const float noise = t < 0.5f ? 60 * rnd() * (1 - 2 * t) : 0.f;
        g.PathLineTo(x, 110 - wave + noise);
    }
    g.PathStroke(kIcon, 7, ELineJoin::Round);
    for (int i = 0; i < 26; ++i) g.FillCircle(kIcon, 14 + (rnd() + 0.5f) * 100, 110 + rnd() * 170, 3.5f);
}

// De-reverb: one strong spike followed by echoes that fade away.
void repairReverb(IGraphics& g) {
    g.DrawLine(kIcon, 40, 200, 40, 20, 12);
    for (int i = 1; i <= 8; ++i) {
        const float x = 40 + i * 26.f;
        const float h = 160 * std::exp(-0.38f * i);
        IColor c = kIcon;
        c.A = static_cast<int>(184 * std::exp(-0.18f * i));
        g.DrawLine(c, x, 200, x, 200 - h, 9);
    }
    g.DrawLine(kIcon, 14, 204, 256, 204, 5);
}

// De-clip: a wave whose peaks are cut flat at two limit lines, shown dashed.
void repairClip(IGraphics& g) {
    g.PathClear();
    for (int i = 0; i <= 125; ++i) {
        const float x = 10 + i * 2.f;
        const float v = std::clamp(
            95 * std::sin(static_cast<float>(i) / 125.f * 4 * static_cast<float>(M_PI)), -62.f, 62.f);
        g.PathLineTo(x, 110 - v);
    }
    g.PathStroke(kIcon, 7, ELineJoin::Round);
    for (float x = 8; x < 262; x += 24) {
        g.DrawLine(kIcon, x, 40, x + 13, 40, 4);
        g.DrawLine(kIcon, x, 180, x + 13, 180, 4);
    }
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RESOURCES_DIR\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    {
        IGraphics g(720, 184, 60, 1.f);
        g.AttachControl(new Canvas(IRECT(0, 0, 720, 184)));
        if (!g.LoadFont("Orvane", folder + "/DejaVuSans.ttf")) {
            std::fprintf(stderr, "font missing in %s\n", folder.c_str());
            return 1;
        }
        g.Draw(true);
        wordmark(g);
        ok &= save(g, folder, "wordmark.png");
    }
    struct Job {
        const char* name;
        void (*draw)(IGraphics&);
    } jobs[] = {{"repair-clear.png", repairClear},
                {"repair-reverb.png", repairReverb},
                {"repair-clip.png", repairClip}};
    for (const Job& job : jobs) {
        IGraphics g(270, 220, 60, 1.f);
        g.AttachControl(new Canvas(IRECT(0, 0, 270, 220)));
        g.Draw(true);
        job.draw(g);
        ok &= save(g, folder, job.name);
    }
    return ok ? 0 : 1;
}
