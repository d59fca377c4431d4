#pragma once
// Running the project's programs and other hosts as child processes, and reading and writing the
// WAV files they exchange, for the tests through real programs.

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace toolrun {

namespace fs = std::filesystem;

// Runs a program with arguments (no shell); returns its exit status, stderr in `err`. Standard
// output goes to `out` when given, else it is dropped.
inline int runProgram(const std::vector<std::string>& args, std::string* err = nullptr,
                      const std::vector<std::string>& env = {}, std::string* out = nullptr) {
    const std::string tag = std::to_string(getpid());
    const fs::path errFile = fs::temp_directory_path() / ("orvane-tool-err-" + tag);
    const fs::path outFile = fs::temp_directory_path() / ("orvane-tool-out-" + tag);
    // The child's freopen would flush a copy of this process's unwritten output a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        std::FILE* f = std::freopen(errFile.c_str(), "w", stderr);
        std::FILE* o = std::freopen(out ? outFile.c_str() : "/dev/null", "w", stdout);
        (void)f;
        (void)o;
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto slurp = [](const fs::path& file, std::string* into) {
        std::FILE* f = std::fopen(file.c_str(), "r");
        char buf[4096];
        into->clear();
        while (f && std::fgets(buf, sizeof buf, f)) *into += buf;
        if (f) std::fclose(f);
    };
    if (err) slurp(errFile, err);
    if (out) slurp(outFile, out);
    fs::remove(errFile);
    fs::remove(outFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Audio {
    int channels = 0, rate = 0;
    std::vector<float> samples;  // interleaved
    std::size_t frames() const {
        return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0;
    }
    float at(std::size_t frame, int channel) const {
        return samples[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
    }
};

inline Audio readWav(const fs::path& path) {
    Audio a;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return a;
    a.channels = info.channels;
    a.rate = info.samplerate;
    a.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, a.samples.data(), info.frames);
    sf_close(f);
    return a;
}

// A 32-bit float WAV file.
inline bool writeWav(const fs::path& path, const Audio& a) {
    SF_INFO info{};
    info.samplerate = a.rate;
    info.channels = a.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const auto frames = static_cast<sf_count_t>(a.frames());
    const bool ok = sf_writef_float(f, a.samples.data(), frames) == frames;
    sf_close(f);
    return ok;
}

}  // namespace toolrun
