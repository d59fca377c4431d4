// Cost of one editor frame at draw scale 2 (2100 × 1146 pixels): the usual frame, which reuses the
// cached page body, and a frame whose body must be painted again (a parameter moved).
#include <benchmark/benchmark.h>

#include "editor/ParamNames.h"
#include "tools/orvane-snapshot/SnapshotStates.h"

namespace {

void frame(benchmark::State& state, int page, bool moveParameter) {
    snapshot::Editor editor(snapshot::defaultResourceFolder(), static_cast<float>(state.range(0)));
    editor.canvas->setPage(page);
    editor.graphics->Draw(true);
    double boost = 0;
    for (auto _ : state) {
        if (moveParameter) {
            boost = boost >= 99 ? 0 : boost + 1;
            editor.plugin->GetParam(orvane::param::boost)->Set(boost);
        }
        editor.graphics->Draw(true);
    }
}

void BM_FrameMainCachedBody(benchmark::State& s) { frame(s, 0, false); }
void BM_FrameMainBodyRepainted(benchmark::State& s) { frame(s, 0, true); }
void BM_FrameLevelingCachedBody(benchmark::State& s) { frame(s, 1, false); }
void BM_FrameFxBodyRepainted(benchmark::State& s) { frame(s, 4, true); }

}  // namespace

BENCHMARK(BM_FrameMainCachedBody)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameMainBodyRepainted)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameLevelingCachedBody)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameFxBodyRepainted)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
