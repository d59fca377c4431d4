/*
 * Spawns external programs, gathers their output without blocking and reaps them. Start resolves
 * the program, wires its standard streams and returns an object owning the process id and the read
 * end of the pipe. Poll is meant to be called repeatedly: it empties the pipe first and then asks
 * whether the child has ended. The destructor ends a child that has neither finished nor been
 * detached. Detach hands the id to a mutex-guarded list, which ReapDetachedChildren goes through.
 */
#include "platform/gfx/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace gfx {

namespace {
std::mutex gDetachedMutex;
std::vector<pid_t> gDetached;

// Folders usually pass X_OK too, so the file type is checked as well.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}
}  // namespace

std::string FindProgram(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The last entry ends at dirs.size(), which sets start one past it and stops the loop: "/a:/b"
    // gives the ranges 0-2 and 3-5, then start is 6. Empty entries are skipped, so the current
    // folder is not searched through them.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            const std::string candidate = dir + "/" + name;
            if (isExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv, bool captureOutput) {
    if (argv.empty()) return nullptr;
    const std::string program = FindProgram(argv[0]);
    if (program.empty()) return nullptr;

    int fds[2] = {-1, -1};
    // O_CLOEXEC keeps both pipe ends out of the programs started; the copy that dup2 makes on
    // descriptor 1 does not carry the flag, so the child keeps its output.
    if (captureOutput && pipe2(fds, O_CLOEXEC) != 0) return nullptr;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (captureOutput)
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // The host may block or ignore signals; the child starts with the defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // With the parent's write end left open, read would never report the end of the output.
    if (captureOutput) close(fds[1]);
    if (rc != 0) {
        if (captureOutput) close(fds[0]);
        return nullptr;
    }
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->mPid = pid;
    if (captureOutput) {
        child->mFd = fds[0];
        // Poll reads until nothing is left, so a blocking descriptor would stall it while the
        // child is silent.
        fcntl(child->mFd, F_SETFL, fcntl(child->mFd, F_GETFL) | O_NONBLOCK);
    }
    return child;
}

ChildProcess::~ChildProcess() {
    if (mFd >= 0) close(mFd);
    if (mPid > 0 && !mFinished) {
        // The wait blocks until the child is gone, so it leaves no zombie; a signal to the host
        // only restarts it.
        kill(mPid, SIGTERM);
        int status = 0;
        while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {}
    }
}

bool ChildProcess::Poll() {
    if (mFinished) return true;
    if (mFd >= 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(mFd, buffer, sizeof buffer);
            if (n > 0) {
                // At the limit room is 0: further output is still read but dropped, so the child
                // does not stall on a full pipe.
                const size_t room = kMaxOutputBytes - std::min(kMaxOutputBytes, mOutput.size());
                mOutput.append(buffer, std::min(room, static_cast<size_t>(n)));
                continue;
            }
            if (n == 0) {  // end of output
                close(mFd);
                mFd = -1;
            } else if (errno == EINTR) {
                continue;
            }
            break;
        }
    }
    int status = 0;
    const pid_t r = waitpid(mPid, &status, WNOHANG);
    if (r == mPid) {
        mExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        mFinished = true;
        // Whatever the child wrote before it ended is still in the pipe.
        if (mFd >= 0) {
            char buffer[4096];
            ssize_t n;
            // The loop may also stop because the pipe is empty while another process holds its
            // write end; the descriptor is closed either way.
            while ((n = read(mFd, buffer, sizeof buffer)) > 0 && mOutput.size() < kMaxOutputBytes)
                mOutput.append(buffer, std::min(kMaxOutputBytes - mOutput.size(), static_cast<size_t>(n)));
            close(mFd);
            mFd = -1;
        }
    } else if (r < 0 && errno == ECHILD) {
        mFinished = true;  // someone else reaped it
    }
    return mFinished;
}

void ChildProcess::Detach() {
    if (mPid > 0 && !mFinished) {
        std::lock_guard<std::mutex> lock(gDetachedMutex);
        gDetached.push_back(mPid);
    }
    // Poll and the destructor now leave the process alone. Poll must return early here, because
    // waitpid with -1 would reap any child of the host.
    mFinished = true;
    mPid = -1;
}

void ReapDetachedChildren() {
    std::lock_guard<std::mutex> lock(gDetachedMutex);
    for (size_t i = 0; i < gDetached.size();) {
        int status = 0;
        const pid_t r = waitpid(gDetached[i], &status, WNOHANG);
        if (r == gDetached[i] || (r < 0 && errno == ECHILD)) {
            // The last entry fills the gap and i stays put, so the moved entry is checked next.
            gDetached[i] = gDetached.back();
            gDetached.pop_back();
        } else {
            ++i;
        }
    }
}

}  // namespace gfx
