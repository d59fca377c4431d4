// A stand-in for the stem renderer, started by the matcher under test as its real renderer
// would be. What it does comes from FAKE_RENDERER_MODE:
//   copy     copies the stem file named by FAKE_RENDERER_STEM to the stem path, exits 0
//   slow     the same after half a second
//   fail     copies it too, then exits 1
//   signal   copies it too, then kills itself
//   garbage  writes bytes that are no stem, exits 0
//   sleep    writes its process id to FAKE_RENDERER_PIDFILE and sleeps until killed
// With FAKE_RENDERER_REPORT set it first writes its first argument byte for byte to REPORT.arg
// and the numbers of its open descriptors to REPORT.fds.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool copy(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return in && out;
}

void report(const std::string& base, const char* argument) {
    std::ofstream(base + ".arg", std::ios::binary) << argument;
    // Listed before the report file is opened, so only inherited descriptors appear.
    std::string fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            const int fd = std::atoi(e->d_name);
            if (fd != own) fds += std::to_string(fd) + "\n";
        }
        closedir(dir);
    }
    std::ofstream(base + ".fds") << fds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (!env("FAKE_RENDERER_REPORT").empty()) report(env("FAKE_RENDERER_REPORT"), argv[1]);
    std::printf("fake renderer: %s -> %s\n", argv[1], argv[2]);
    std::fflush(stdout);
    const std::string mode = env("FAKE_RENDERER_MODE");
    if (mode == "sleep") {
        std::ofstream(env("FAKE_RENDERER_PIDFILE")) << getpid();
        for (;;) pause();
    }
    if (mode == "garbage") {
        std::ofstream(argv[2], std::ios::binary) << "OVDM0001 but nothing that follows is a stem";
        return 0;
    }
    if (mode == "slow") usleep(500000);
    if (!copy(env("FAKE_RENDERER_STEM"), argv[2])) return 3;
    if (mode == "fail") return 1;
    if (mode == "signal") raise(SIGKILL);
    return mode == "copy" || mode == "slow" ? 0 : 4;
}
