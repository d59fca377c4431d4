/*
 * Runs helper programs as child processes so that tests can talk to a real HTTPS server.
 * Certificates calls openssl through run and leaves PEM files in its own temporary folder.
 * ManifestServer takes the paths of one certificate and its key, so the Certificates object has to
 * exist while the server loads them. The server reports its port through a pipe, and the
 * constructor returns only once that port is known.
 */
#pragma once
// A child process that serves HTTPS on loopback (tests/services/manifest_server.py), and the
// test certificates it uses, made with openssl in a temporary folder.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/services/TestFiles.h"

// POSIX leaves this declaration to the program. Both spawns pass it on, so the children inherit
// the environment.
extern char** environ;

namespace testserver {

// Runs a program to its end; true when it exits with 0.
inline bool run(const std::vector<std::string>& args) {
    // The pointers refer to the strings in args, which must outlive the spawn; the list ends with
    // a null pointer.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Searches PATH for the program. Failure comes back as the return value, not through errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit code and counts as failed.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A test CA, a certificate it signs for the update site, one it signs for another host, and a
// self-signed one for the update site that nobody trusts.
struct Certificates {
    // Must stay the first member: the initializers of the paths below use it.
    testfiles::TempFolder dir;
    std::string ca = dir / "ca.pem";
    std::string siteCert = dir / "site.pem", siteKey = dir / "site.key";
    std::string otherCert = dir / "other.pem", otherKey = dir / "other.key";
    std::string rogueCert = dir / "rogue.pem", rogueKey = dir / "rogue.key";

    explicit Certificates(const std::string& host) {
        const std::string caKey = dir / "ca.key";
        // Throwing from the constructor still destroys dir, so a failed setup leaves no folder
        // behind.
        auto ok = [](bool b) {
            if (!b) throw std::runtime_error("openssl failed");
        };
        // The keys are left unencrypted, so that openssl does not stop to ask for a passphrase.
        const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                             "-nodes"};
        auto req = [&](std::vector<std::string> args) {
            std::vector<std::string> all = {"openssl", "req"};
            all.insert(all.end(), ec.begin(), ec.end());
            all.insert(all.end(), args.begin(), args.end());
            return run(all);
        };
        ok(req({"-x509", "-days", "2", "-keyout", caKey, "-out", ca, "-subj", "/CN=Orvane Test CA", "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"}));
        auto signedFor = [&](const std::string& name, const std::string& cert, const std::string& key) {
            // The host name goes in through an extension file because "openssl x509 -req" does not
            // copy extensions from the request by default, and TLS clients match the host against
            // subjectAltName.
            const std::string csr = cert + ".csr", ext = cert + ".ext";
            testfiles::write(ext, "subjectAltName=DNS:" + name + "\n");
            ok(req({"-keyout", key, "-out", csr, "-subj", "/CN=" + name}));
            ok(run({"openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", caKey, "-set_serial", "7",
                    "-days", "2", "-extfile", ext, "-out", cert}));
        };
        signedFor(host, siteCert, siteKey);
        signedFor("other.example", otherCert, otherKey);
        // The host name is right here, so only the check of the issuer can reject this
        // certificate.
        ok(req({"-x509", "-days", "2", "-keyout", rogueKey, "-out", rogueCert, "-subj", "/CN=" + host,
                "-addext", "subjectAltName=DNS:" + host}));
    }
};

// The server process for one scenario; killed and reaped when this goes away.
class ManifestServer {
public:
    ManifestServer(const std::string& cert, const std::string& key, const std::string& scenario) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe");
        const std::string script = std::string(ORVANE_SOURCE_DIR) + "/tests/services/manifest_server.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, cert, key, scenario};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe's write end, over which it sends the port.
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to close its write end. Otherwise the read below would never see the end
        // of the pipe if the child exited without printing.
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            throw std::runtime_error("could not start the server");
        }
        FILE* in = fdopen(out[0], "r");
        // Blocks until the child prints a number. End of input or other text leaves 0, which is
        // treated as a failed start.
        if (!in || std::fscanf(in, "%d", &port) != 1) port = 0;
        if (in) std::fclose(in);
        if (port == 0) throw std::runtime_error("the server did not start");
    }
    ~ManifestServer() {
        kill(pid, SIGTERM);
        int status = 0;
        // Waits for the child after the signal, so that no zombie process remains.
        waitpid(pid, &status, 0);
    }
    int port = 0;

private:
    pid_t pid = -1;
};

}  // namespace testserver
