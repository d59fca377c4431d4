#pragma once
// While it lives, the process's numeric locale writes and reads a comma as the decimal point, as
// many hosts leave it (German here). The locale is compiled at test time with localedef into a
// private folder named by LOCPATH, so the machine needs none installed.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace testlocale {

class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-locale-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        folder = pattern;
        const std::string target = folder + "/" + kName;
        char* argv[] = {const_cast<char*>("localedef"),
                        const_cast<char*>("-i"),
                        const_cast<char*>("de_DE"),
                        const_cast<char*>("-f"),
                        const_cast<char*>("UTF-8"),
                        const_cast<char*>(target.c_str()),
                        nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const bool started = ::posix_spawnp(&pid, "localedef", &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (!started || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return;
        previous = std::setlocale(LC_NUMERIC, nullptr);
        ::setenv("LOCPATH", folder.c_str(), 1);
        active = std::setlocale(LC_NUMERIC, kName) != nullptr;
    }
    ~CommaDecimalLocale() {
        if (!previous.empty()) std::setlocale(LC_NUMERIC, previous.c_str());
        ::unsetenv("LOCPATH");
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    // The locale is in force: printf writes "0,5".
    bool active = false;

private:
    static constexpr const char* kName = "de_DE.UTF-8";
    std::string folder;
    std::string previous;
};

}  // namespace testlocale
