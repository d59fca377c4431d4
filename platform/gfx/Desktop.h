#pragma once
// The desktop's file chooser (zenity or kdialog) and URL opener (xdg-open), each a child
// program started from an argument vector.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/ChildProcess.h"

namespace gfx {

// Asks for one file to open and answers later, from Poll, on the caller's thread.
class FileChooser {
public:
    // The chosen path, or empty when the user cancelled or no chooser could run.
    using Callback = std::function<void(const std::string& path)>;

    // Opens the chooser filtered to the given extensions (without dots). False (and no call of
    // the callback) when a chooser is already open or no chooser program is installed.
    bool Open(const std::string& title, const std::vector<std::string>& extensions, Callback callback);
    // Checks the child without blocking; calls the callback once it has answered.
    void Poll();
    bool IsOpen() const { return mChild != nullptr; }
    // Closes an open chooser without answering.
    void Cancel();

    // Argument vectors for the two programs (pure, for tests).
    static std::vector<std::string> ZenityArguments(const std::string& title,
                                                    const std::vector<std::string>& exts);
    static std::vector<std::string> KdialogArguments(const std::string& title,
                                                     const std::vector<std::string>& exts);
    // The path a chooser printed: its first line, kept only when it names a regular file.
    static std::string ChosenPath(const std::string& output, int exitCode);

private:
    std::unique_ptr<ChildProcess> mChild;
    Callback mCallback;
};

// Only web addresses are opened: http or https, no white space or control characters.
bool IsOpenableUrl(const std::string& url);
// Opens the URL with xdg-open; false when it is not openable or the opener cannot start.
bool OpenUrlWithDesktop(const std::string& url);

}  // namespace gfx
