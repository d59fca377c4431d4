#pragma once
// The stem renderer runs as a child process: started with posix_spawn and an argument vector
// (never through a shell), its output going to a log file, polled for its exit and killed when
// its owner stops or it runs too long. The child is always reaped.

#include <sys/types.h>

#include <atomic>
#include <string>

namespace orvane {

// Where the plug-in finds its renderer: the environment variable ORVANE_DEMUSIC_RENDERER when set
// to an absolute path (tests), else "orvane-demusic" beside the plug-in's own binary.
std::string rendererProgramPath();

// A source the renderer may be started on: an absolute path of a regular file, shorter than
// PATH_MAX, with no NUL byte.
bool acceptableSource(const std::string& source);

class RendererProcess {
public:
    enum class Outcome { Succeeded, Failed, Stopped };

    RendererProcess() = default;
    ~RendererProcess();  // kills and reaps a child still running
    RendererProcess(const RendererProcess&) = delete;
    RendererProcess& operator=(const RendererProcess&) = delete;

    // Starts `program source stem` with standard input from /dev/null, standard output and
    // error into `log` (created owner-only) and no inherited descriptor above 2. False when the
    // log cannot be made or the spawn fails.
    bool start(const std::string& program, const std::string& source, const std::string& stem,
               const std::string& log);

    // Polls every `pollMs` until the child ends (Succeeded only for exit status 0), `stop` is set
    // or `timeoutSeconds` pass (then the child is killed and reaped: Stopped or Failed).
    Outcome wait(const std::atomic<bool>& stop, double timeoutSeconds, int pollMs = 10);

    // Sends SIGKILL and waits for the child to end.
    void kill();

    pid_t pid() const { return child; }

private:
    pid_t child = -1;
};

}  // namespace orvane
