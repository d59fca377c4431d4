// Streaming cost of full-size models, per network and per hop, on one thread, side by side with
// onnxruntime (one thread, highest graph optimisation level) running the same networks over a whole
// sequence, per frame; quiet, and with a background load that streams memory on other cores.
//
//   bench_nn [--model NAME=ARCHIVE]... [--load_threads N] [--profile] [benchmark flags]
//
// Without --model: the full-size fixture, and the PyTorch export of the same layout when the build
// made it (cmake --build build --target orvane_torch_model). Each repetition of every benchmark runs in
// random order (interleaved), and the summary at the end gives the medians of the repetitions: ours against
// onnxruntime per network, and two channels in one run against one channel. --profile prints the time of
// every plan step instead. The summary also gives the heap one more library handle of each model
// takes while another holds the shared plans, and how long one thread takes to read the model's
// networks once from the shared cache: the floor of a one-frame run.
#include "Reference.h"
#include "platform/nn/nn.h"
#include "speech/DfParams.h"
#include "speech/ModelConfig.h"
#include "speech/ModelNetworks.h"
#include "speech/df.h"

#include <benchmark/benchmark.h>

#include <emmintrin.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kOrtFrames = 100;  // one second of hops at 48 kHz / 480
constexpr int kOrtRuns = 10;     // timed runs per repetition; their median counts
constexpr double kHopMicroseconds = 10000.0;

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------- background load

// Threads that stream through buffers larger than the shared cache while switched on, the way a
// training run or another engineer's build competes for cache and memory bandwidth.
class BackgroundLoad {
public:
    explicit BackgroundLoad(int threads) {
        for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
    }
    ~BackgroundLoad() {
        quit_ = true;
        for (auto& t : threads_) t.join();
    }
    int threads() const { return int(threads_.size()); }
    void set(bool on) {
        on_ = on;
        if (on) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it spin up
    }

private:
    void work() {
        std::vector<float> buf(size_t(16) << 20, 1.0f);  // 64 MB each
        while (!quit_) {
            if (!on_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            for (size_t i = 0; i < buf.size() && on_; i += 16)
                for (size_t j = i; j < i + 16; ++j) buf[j] = buf[j] * 0.999f + 1.0f;
            benchmark::DoNotOptimize(buf.data());
        }
    }
    std::vector<std::thread> threads_;
    std::atomic<bool> on_{false}, quit_{false};
};

BackgroundLoad* gLoad = nullptr;

struct LoadScope {
    explicit LoadScope(bool loaded) : on(loaded && gLoad) {
        if (on) gLoad->set(true);
    }
    ~LoadScope() {
        if (on) gLoad->set(false);
    }
    bool on;
};

// ---------------------------------------------------------------- models and networks

struct Network {
    std::string model, name;
    df::NetworkSpec spec;
    std::string bytes;
    std::shared_ptr<const nn::Plan> plan;
    std::vector<std::vector<float>> inputs[2];  // of two channels
    std::vector<const float*> ptrs[2];
};

std::vector<Network>& networks() {
    static std::vector<Network> nets;
    return nets;
}

void load(const std::string& modelName, const std::string& path) {
    const df::DfParams model = df::DfParams::from_file(path);
    const auto config = df::ModelConfig::read(model.config);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    const auto one = df::network_specs(config, 1);
    for (size_t k = 0; k < one.size(); ++k) {
        Network n;
        n.model = modelName;
        n.name = one[k].entry.substr(0, one[k].entry.find('.'));
        n.spec = one[k];
        const auto bytes = df::network_bytes(model, one[k].entry);
        n.bytes.assign(bytes.begin(), bytes.end());
        n.plan = std::make_shared<const nn::Plan>(df::streaming_network(bytes, one[k]));
        for (int c = 0; c < 2; ++c) {
            for (size_t i = 0; i < n.plan->inputCount(); ++i) {
                int64_t count = 1;
                for (auto x : n.plan->inputShape(i)) count *= x;
                n.inputs[c].emplace_back(size_t(count));
                for (auto& v : n.inputs[c].back()) v = d(rng);
            }
            for (auto& v : n.inputs[c]) n.ptrs[c].push_back(v.data());
        }
        networks().push_back(std::move(n));
    }
}

// ---------------------------------------------------------------- results

// Per benchmark name, the microseconds of each repetition (per run, per hop or per frame).
std::map<std::string, std::vector<double>>& results() {
    static std::map<std::string, std::vector<double>> r;
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

std::string key(const std::string& what, const std::string& model, const std::string& net, int channels,
                bool loaded) {
    return what + "/" + model + "/" + net + "/" + std::to_string(channels) + "ch/" +
           (loaded ? "loaded" : "quiet");
}

// ---------------------------------------------------------------- benchmarks

// Two channels: two runners of the plan run as a pair, as the stereo runtime runs them.
void runChannels(std::vector<std::unique_ptr<nn::Runner>>& rs, const Network& n) {
    if (rs.size() == 1)
        rs[0]->run(n.ptrs[0].data());
    else
        nn::Runner::runPair(*rs[0], n.ptrs[0].data(), *rs[1], n.ptrs[1].data());
    benchmark::DoNotOptimize(rs[0]->output(0));
}

std::vector<std::unique_ptr<nn::Runner>> runners(const Network& n, int channels) {
    std::vector<std::unique_ptr<nn::Runner>> rs;
    for (int c = 0; c < channels; ++c) rs.push_back(std::make_unique<nn::Runner>(n.plan));
    return rs;
}

double threadCpuMicroseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) * 1e-3;
}

// Wall and CPU time of the loop, per iteration, into the results.
struct Timer {
    Timer() : wall(Clock::now()), cpu(threadCpuMicroseconds()) {}
    void record(benchmark::State& state, const std::string& k) {
        const double n = double(state.iterations());
        results()[k].push_back(std::chrono::duration<double, std::micro>(Clock::now() - wall).count() / n);
        results()["cpu:" + k].push_back((threadCpuMicroseconds() - cpu) / n);
    }
    Clock::time_point wall;
    double cpu;
};

void BM_Stream(benchmark::State& state, size_t index, int channels, bool loaded) {
    const Network& n = networks()[index];
    auto rs = runners(n, channels);
    for (int w = 0; w < 20; ++w) runChannels(rs, n);
    LoadScope scope(loaded);
    Timer timer;
    for (auto _ : state) runChannels(rs, n);
    timer.record(state, key("ours", n.model, n.name, channels, loaded));
    state.counters["memory_kb"] = double(rs[0]->memoryBytes()) / 1024.0;
}

// One hop as the runtime spends it: each network of the model once.
void BM_Hop(benchmark::State& state, std::string model, int channels, bool loaded) {
    std::vector<std::vector<std::unique_ptr<nn::Runner>>> rs;
    std::vector<const Network*> ns;
    for (auto& n : networks())
        if (n.model == model) {
            rs.push_back(runners(n, channels));
            ns.push_back(&n);
        }
    LoadScope scope(loaded);
    Timer timer;
    for (auto _ : state)
        for (size_t k = 0; k < rs.size(); ++k) runChannels(rs[k], *ns[k]);
    timer.record(state, key("ours", model, "hop", channels, loaded));
    state.counters["realtime_factor"] =
        median(results()[key("ours", model, "hop", channels, loaded)]) / kHopMicroseconds;
}

// onnxruntime in its own process over kOrtFrames frames: the median of kOrtRuns runs, per frame.
void BM_Ort(benchmark::State& state, size_t index, bool loaded) {
    Network& n = networks()[index];
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<nn::test::RefTensor> ins;
    for (size_t i = 0; i < n.spec.input_names.size(); ++i) {
        nn::test::RefTensor t;
        t.name = n.spec.input_names[i];
        int64_t count = 1;
        for (auto dim : n.spec.input_facts[i].shape) {
            t.dims.push_back(dim.at(kOrtFrames));
            count *= t.dims.back();
        }
        t.data.resize(size_t(count));
        for (auto& v : t.data) v = d(rng);
        ins.push_back(std::move(t));
    }
    nn::test::TempDir dir;
    const std::string path = dir.write(n.name + ".onnx", n.bytes);
    for (auto _ : state) {
        LoadScope scope(loaded);
        try {
            const auto r = nn::test::runReference(path, ins, n.spec.output_names, kOrtRuns);
            const double us = median(r.msRuns) * 1000.0 / kOrtFrames;
            state.SetIterationTime(us * 1e-6);
            results()[key("ort", n.model, n.name, 1, loaded)].push_back(us);
            results()["cpu:" + key("ort", n.model, n.name, 1, loaded)].push_back(median(r.cpuMsRuns) *
                                                                                 1000.0 / kOrtFrames);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
}

// ---------------------------------------------------------------- summary and profile

size_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;  // small blocks and the large ones mapped on their own
}

// Heap a second handle of the library takes while a first one holds the model's shared plans:
// what one more instance (one more channel) costs in memory.
// Also the first handle's, which builds the plans.
std::pair<double, double> handleKilobytes(const std::string& archive) {
    const size_t start = heapInUse();
    DFState* first = df_create(archive.c_str(), nullptr, 100.0f);
    if (!first) return {-1.0, -1.0};
    const size_t before = heapInUse();
    DFState* second = df_create(archive.c_str(), nullptr, 100.0f);
    const size_t after = heapInUse();
    if (second) df_free(second);
    df_free(first);
    return {(double(before) - double(start)) / 1024.0,
            second ? (double(after) - double(before)) / 1024.0 : -1.0};
}

// Median microseconds one thread takes to read `bytes` once more, after reading them just before:
// more than the core's own caches hold, so they come from the shared cache, as a hop's weights do.
// The floor of a one-frame run that reads every weight once.
double readMicroseconds(size_t bytes) {
    const size_t chunks = bytes / sizeof(__m128i) + 4;
    std::vector<int32_t> data(chunks * 4, 1);
    const auto* buf = reinterpret_cast<const __m128i*>(data.data());
    std::vector<double> times;
    for (int round = 0; round < 61; ++round) {
        const auto t0 = Clock::now();
        // four chains of 16-byte reads, so the reads and not the adds set the pace
        __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
        for (size_t i = 0; i + 4 <= chunks; i += 4) {
            a = _mm_add_epi32(a, _mm_loadu_si128(buf + i));
            b = _mm_add_epi32(b, _mm_loadu_si128(buf + i + 1));
            c = _mm_add_epi32(c, _mm_loadu_si128(buf + i + 2));
            d = _mm_add_epi32(d, _mm_loadu_si128(buf + i + 3));
        }
        __m128i sum = _mm_add_epi32(_mm_add_epi32(a, b), _mm_add_epi32(c, d));
        benchmark::DoNotOptimize(sum);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return median(times);
}

void printSummary(const std::vector<std::pair<std::string, std::string>>& archives, bool withLoad) {
    std::vector<std::string> models;
    for (const auto& [m, archive] : archives) {
        models.push_back(m);
        size_t bytes = 0;
        for (const auto& n : networks())
            if (n.model == m) bytes += nn::Runner(n.plan).memoryBytes();
        const auto [first, next] = handleKilobytes(archive);
        std::printf(
            "\n%s: the three networks' runners of one channel hold %.0f KB beyond the shared plans; "
            "a library handle %.0f KB more while another holds the plans (the first: %.0f KB)\n",
            m.c_str(), double(bytes) / 1024.0, next, first);
        size_t modelBytes = 0;  // the network files, nearly all weights
        for (const auto& n : networks())
            if (n.model == m) modelBytes += n.bytes.size();
        const double us = readMicroseconds(modelBytes);
        std::printf(
            "%s: reading its %.1f MB of networks once takes one thread %.0f us (%.0f GB/s), the floor of a "
            "one-channel hop\n",
            m.c_str(), double(modelBytes) / 1e6, us, double(modelBytes) / us / 1e3);
    }
    for (const char* clock : {"", "cpu:"}) {
        std::printf(
            "\nMedians of the repetitions, microseconds of %s time (ours: per run of one frame; "
            "onnxruntime: whole sequence of %d frames, per frame)\n",
            *clock ? "CPU" : "wall-clock", kOrtFrames);
        std::printf("%-8s %-8s %-7s %10s %10s %9s %12s %10s\n", "model", "network", "load", "ours_1ch", "ort",
                    "ours/ort", "ours_2ch", "2ch/1ch");
        auto med = [&](const std::string& k) { return median(results()[clock + k]); };
        for (const auto& m : models)
            for (const char* net : {"enc", "erb_dec", "df_dec", "hop"})
                for (bool loaded : {false, true}) {
                    if (loaded && !withLoad) continue;
                    const double one = med(key("ours", m, net, 1, loaded));
                    const double two = med(key("ours", m, net, 2, loaded));
                    double ort = 0.0;
                    if (std::string(net) == "hop") {
                        for (const char* part : {"enc", "erb_dec", "df_dec"}) {
                            const double o = med(key("ort", m, part, 1, loaded));
                            ort = o > 0 && ort >= 0 ? ort + o : -1.0;
                        }
                    } else {
                        ort = med(key("ort", m, net, 1, loaded));
                    }
                    if (one <= 0) continue;
                    std::printf("%-8s %-8s %-7s %10.1f %10.1f %9.2f %12.1f %10.2f\n", m.c_str(), net,
                                loaded ? "loaded" : "quiet", one, ort, ort > 0 ? one / ort : 0.0, two,
                                two > 0 ? two / one : 0.0);
                }
    }
}

void printProfile() {
    constexpr int kRuns = 1800;
    for (auto& n : networks()) {
        nn::Runner r(n.plan), partner(n.plan);
        for (int channels : {1, 2}) {
            nn::Runner* other = channels == 2 ? &partner : nullptr;
            r.timeSteps(n.ptrs[0].data(), 100, other, n.ptrs[1].data());
            auto steps = r.timeSteps(n.ptrs[0].data(), kRuns, other, n.ptrs[1].data());
            double total = 0.0;
            for (const auto& s : steps) total += s.microseconds;
            std::stable_sort(steps.begin(), steps.end(),
                             [](const auto& a, const auto& b) { return a.microseconds > b.microseconds; });
            std::printf("%s/%s, %d channel(s): %.1f us in %zu steps\n", n.model.c_str(), n.name.c_str(),
                        channels, total, steps.size());
            for (size_t k = 0; k < steps.size() && k < 16; ++k)
                std::printf("  %7.2f us  %s\n", steps[k].microseconds, steps[k].step.c_str());
        }
    }
}

[[maybe_unused]] bool exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, std::string>> models;
    int loadThreads = 4;
    bool profile = false;
    std::vector<char*> args{argv[0]};
    bool repetitionsGiven = false, interleavingGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--model" && i + 1 < argc) {
            const std::string v = argv[++i];
            const auto eq = v.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "--model wants NAME=ARCHIVE\n");
                return 2;
            }
            models.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--load_threads" && i + 1 < argc) {
            loadThreads = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--profile") {
            profile = true;
        } else {
            repetitionsGiven = repetitionsGiven || a.rfind("--benchmark_repetitions", 0) == 0;
            interleavingGiven =
                interleavingGiven || a.rfind("--benchmark_enable_random_interleaving", 0) == 0;
            args.push_back(argv[i]);
        }
    }
    if (models.empty()) {
        models.emplace_back("full", ORVANE_FULL_MODEL);
#ifdef ORVANE_TORCH_MODEL
        if (exists(ORVANE_TORCH_MODEL)) models.emplace_back("torch", ORVANE_TORCH_MODEL);
#endif
    }
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!repetitionsGiven) args.push_back(repetitions);
    if (!interleavingGiven) args.push_back(interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());

    std::vector<std::string> names;
    for (const auto& [name, path] : models) {
        load(name, path);
        names.push_back(name);
    }
    if (profile) {
        printProfile();
        return 0;
    }
    BackgroundLoad background(loadThreads);
    if (loadThreads > 0) gLoad = &background;
    double loadAverage[3] = {0, 0, 0};
    if (getloadavg(loadAverage, 3) == 3)
        std::fprintf(stderr,
                     "machine load average before the run: %.1f %.1f %.1f; background load: %d threads\n",
                     loadAverage[0], loadAverage[1], loadAverage[2], loadThreads);

    for (bool loaded : {false, true}) {
        if (loaded && loadThreads == 0) continue;
        const std::string load = loaded ? "/loaded" : "/quiet";
        for (size_t k = 0; k < networks().size(); ++k) {
            const Network& n = networks()[k];
            const std::string base = n.model + "/" + n.name;
            for (int ch : {1, 2})
                benchmark::RegisterBenchmark(
                    ("BM_Stream/" + base + "/" + std::to_string(ch) + "ch" + load).c_str(), BM_Stream, k, ch,
                    loaded)
                    ->Unit(benchmark::kMicrosecond)
                    ->MinTime(0.2);
            benchmark::RegisterBenchmark(("BM_Ort/" + base + load).c_str(), BM_Ort, k, loaded)
                ->Unit(benchmark::kMicrosecond)
                ->UseManualTime()
                ->Iterations(1);
        }
        for (const auto& m : names)
            for (int ch : {1, 2})
                benchmark::RegisterBenchmark(("BM_Hop/" + m + "/" + std::to_string(ch) + "ch" + load).c_str(),
                                             BM_Hop, m, ch, loaded)
                    ->Unit(benchmark::kMicrosecond)
                    ->MinTime(0.2);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary(models, loadThreads > 0);
    if (getloadavg(loadAverage, 3) == 3)
        std::printf("machine load average after the run: %.1f %.1f %.1f\n", loadAverage[0], loadAverage[1],
                    loadAverage[2]);
    return 0;
}
