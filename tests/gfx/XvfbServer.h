/*
 * The constructor forks Xvfb and waits until the server writes its display number into a pipe,
 * which also tells that it is ready for clients. If no number arrives, display_ stays empty and
 * ok() is false, so ask it before connecting. The destructor ends the child and waits for it, so
 * no zombie is left.
 */
#pragma once
// A private X server for tests: Xvfb on a free display number, DISPLAY pointing at it while the
// object lives.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class XvfbServer {
public:
    XvfbServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0), dup2(devnull, 1), dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent must close its own write end: if Xvfb cannot start, the read then meets end
        // of file at once instead of waiting out the 10 seconds.
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        const char* old = std::getenv("DISPLAY");
        if (old) oldDisplay_ = old, hadDisplay_ = true;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~XvfbServer() {
        if (hadDisplay_)
            setenv("DISPLAY", oldDisplay_.c_str(), 1);
        else
            unsetenv("DISPLAY");
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    bool ok() const { return !display_.empty(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_, oldDisplay_;
    bool hadDisplay_ = false;
};
