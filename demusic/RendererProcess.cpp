/*
 * Picks the renderer program, vets source paths and drives one child process at a time. The pid in
 * `child` ties the methods together: start() sets it after a successful spawn, wait() polls it,
 * and wait() and kill() put it back to -1 when they are done with it. While it is 0 or less
 * nothing runs, so kill() does nothing and wait() returns Failed. Once it is cleared, the same
 * object can start another child.
 */
#include "demusic/RendererProcess.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/kit/Paths.h"

extern char** environ;

namespace orvane {

namespace {
constexpr const char* kRendererOverride = "ORVANE_DEMUSIC_RENDERER";
constexpr const char* kRendererName = "/orvane-demusic";
}  // namespace

std::string rendererProgramPath() {
    const char* override = std::getenv(kRendererOverride);
    // An unset, empty or relative value falls through to the folder of the module.
    if (override && override[0] == '/') return override;
    const std::string folder = kit::ModuleFolder();
    return folder.empty() ? std::string() : folder + kRendererName;
}

bool acceptableSource(const std::string& source) {
    // PATH_MAX counts the terminating NUL, so a path of exactly that many characters is already
    // too long.
    if (source.empty() || source[0] != '/' || source.size() >= PATH_MAX) return false;
    // c_str() ends at the first NUL, so stat would examine a shorter path than the one `source`
    // holds.
    if (source.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(source.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

RendererProcess::~RendererProcess() { kill(); }

bool RendererProcess::start(const std::string& program, const std::string& source, const std::string& stem,
                            const std::string& log) {
    if (child > 0 || program.empty()) return false;
    // Opened here rather than in the child so a symbolic link planted at the log path is refused;
    // close-on-exec keeps it out of any other process the host starts meanwhile.
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (logFd < 0) return false;
    ::fchmod(logFd, 0600);  // an older log may have been made with other rights

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, logFd, 1);
    posix_spawn_file_actions_adddup2(&actions, logFd, 2);
    // File actions run in the order they were added. This one stays last because logFd must still
    // be open when it is copied onto 1 and 2.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(source.c_str()),
                    const_cast<char*>(stem.c_str()), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(logFd);
    if (error != 0) return false;
    child = pid;
    return true;
}

RendererProcess::Outcome RendererProcess::wait(const std::atomic<bool>& stop, double timeoutSeconds,
                                               int pollMs) {
    if (child <= 0) return Outcome::Failed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child) {
            // A reaped pid may be reused by the system, so it is forgotten at once; otherwise the
            // destructor could signal an unrelated process.
            child = -1;
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Outcome::Succeeded : Outcome::Failed;
        }
        if (r < 0 && errno != EINTR) {
            // The child cannot be waited for (the host ignores SIGCHLD): its status is unknown.
            ::kill(child, SIGKILL);
            child = -1;
            return Outcome::Failed;
        }
        // Read once, so the decision to kill and the outcome returned agree even if `stop` is set
        // in between.
        const bool stopped = stop.load(std::memory_order_acquire);
        if (stopped || std::chrono::steady_clock::now() >= deadline) {
            kill();
            return stopped ? Outcome::Stopped : Outcome::Failed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
}

void RendererProcess::kill() {
    if (child <= 0) return;
    ::kill(child, SIGKILL);
    int status = 0;
    // A signal handled by this thread can interrupt the blocking wait; leaving then would forget a
    // child that was not reaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    child = -1;
}

}  // namespace orvane
