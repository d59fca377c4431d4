// Streaming cost of the full-size model: time per hop of the encoder and both decoders on one
// thread, against onnxruntime (single thread) running the same networks whole-sequence, per frame.
#include "Reference.h"
#include "platform/nn/nn.h"
#include "speech/DfParams.h"
#include "speech/ModelConfig.h"
#include "speech/ModelNetworks.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

namespace {

constexpr int kOrtFrames = 100;  // one second of hops at 48 kHz / 480
constexpr int kOrtRepeats = 10;

struct Network {
    std::string name;
    df::NetworkSpec spec;
    std::string bytes;
    std::shared_ptr<const nn::Plan> plan;
    std::vector<std::vector<float>> inputs;
    std::vector<const float*> ptrs;
    double ortMsPerFrame = -1.0;
};

std::vector<Network>& networks() {
    static std::vector<Network> nets;
    return nets;
}

void load() {
    const df::DfParams model = df::DfParams::from_file(ORVANE_FULL_MODEL);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (const auto& spec : df::network_specs(df::ModelConfig::read(model.config), 1)) {
        Network n;
        n.name = spec.entry;
        n.spec = spec;
        const auto bytes = df::network_bytes(model, spec.entry);
        n.bytes.assign(bytes.begin(), bytes.end());
        n.plan = std::make_shared<const nn::Plan>(df::streaming_network(bytes, spec));
        for (size_t i = 0; i < n.plan->inputCount(); ++i) {
            int64_t c = 1;
            for (auto x : n.plan->inputShape(i)) c *= x;
            n.inputs.emplace_back(size_t(c));
            for (auto& v : n.inputs.back()) v = d(rng);
        }
        for (auto& v : n.inputs) n.ptrs.push_back(v.data());
        networks().push_back(std::move(n));
    }
}

void timeOnnxRuntime() {
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    for (auto& n : networks()) {
        std::vector<nn::test::RefTensor> ins;
        for (size_t i = 0; i < n.spec.input_names.size(); ++i) {
            nn::test::RefTensor t;
            t.name = n.spec.input_names[i];
            int64_t c = 1;
            for (auto dim : n.spec.input_facts[i].shape) {
                t.dims.push_back(dim.at(kOrtFrames));
                c *= t.dims.back();
            }
            t.data.resize(size_t(c));
            for (auto& v : t.data) v = d(rng);
            ins.push_back(std::move(t));
        }
        try {
            nn::test::TempDir dir;
            const auto r =
                nn::test::runReference(dir.write(n.name, n.bytes), ins, n.spec.output_names, kOrtRepeats);
            n.ortMsPerFrame = r.msPerRun / kOrtFrames;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "onnxruntime timing unavailable for %s: %s\n", n.name.c_str(), e.what());
        }
    }
}

void BM_Network(benchmark::State& state, size_t index) {
    Network& n = networks()[index];
    nn::Runner r(n.plan);
    for (auto _ : state) {
        r.run(n.ptrs.data());
        benchmark::DoNotOptimize(r.output(0));
    }
    if (n.ortMsPerFrame > 0) state.counters["ort_us_per_frame"] = n.ortMsPerFrame * 1000.0;
}

// One hop as the runtime spends it: each network once.
void BM_Hop(benchmark::State& state) {
    std::vector<std::unique_ptr<nn::Runner>> rs;
    for (auto& n : networks()) rs.push_back(std::make_unique<nn::Runner>(n.plan));
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (size_t k = 0; k < rs.size(); ++k) {
            rs[k]->run(networks()[k].ptrs.data());
            benchmark::DoNotOptimize(rs[k]->output(0));
        }
    const double ours =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
        double(state.iterations());
    double ort = 0.0;
    for (auto& n : networks()) ort = n.ortMsPerFrame > 0 && ort >= 0 ? ort + n.ortMsPerFrame * 1000.0 : -1.0;
    state.counters["us_per_hop"] = ours;
    state.counters["realtime_factor"] = ours / 10000.0;  // hop of 10 ms
    if (ort > 0) {
        state.counters["ort_us_per_frame"] = ort;
        state.counters["ours_over_ort"] = ours / ort;
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    load();
    timeOnnxRuntime();
    for (size_t k = 0; k < networks().size(); ++k)
        benchmark::RegisterBenchmark(("BM_Stream/" + networks()[k].name).c_str(), BM_Network, k)
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Hop", BM_Hop)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
