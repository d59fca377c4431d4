#pragma once
// Child programs for the editor (file chooser, URL opener): always started from an argument
// vector, never through a shell, so no text from outside can change what runs.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace gfx {

class ChildProcess {
public:
    // Starts argv[0] (looked up in PATH) with standard input and error on /dev/null and standard
    // output on a pipe when captureOutput is set (else /dev/null). Null when it cannot start.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv, bool captureOutput);
    // A child still running is terminated and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads what output is waiting and checks for the end without blocking; true once the child
    // has ended and its output is complete.
    bool Poll();
    bool Finished() const { return mFinished; }
    // Exit code, or -1 when it ended by a signal.
    int ExitCode() const { return mExitCode; }
    const std::string& Output() const { return mOutput; }
    pid_t Pid() const { return mPid; }
    // Lets the child run on alone; it is reaped later by ReapDetachedChildren.
    void Detach();

    static constexpr size_t kMaxOutputBytes = 64 * 1024;

private:
    ChildProcess() = default;
    pid_t mPid = -1;
    int mFd = -1;
    bool mFinished = false;
    int mExitCode = -1;
    std::string mOutput;
};

// Reaps detached children that have ended (never blocks).
void ReapDetachedChildren();

// Full path of a program found in PATH, or empty.
std::string FindProgram(const std::string& name);

}  // namespace gfx
