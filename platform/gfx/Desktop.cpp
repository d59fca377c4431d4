/*
 * Builds the command lines for the desktop's chooser and URL opener, starts them as child
 * processes and checks what goes in and comes out. A chooser runs from Open through repeated Poll
 * calls, until the child has finished and ChosenPath has turned its output into a path for the
 * callback. A non-null mChild is what marks a chooser as open, and the callback is held beside it.
 * URL opening keeps no state: the address is checked, handed to a detached child and forgotten.
 */
#include "platform/gfx/Desktop.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

namespace gfx {

namespace {
std::string patternList(const std::vector<std::string>& exts, const char* separator) {
    std::string s;
    for (const std::string& e : exts) {
        if (!s.empty()) s += separator;
        s += "*." + e;
    }
    return s;
}

// The prefix must be given in lower case, since only the characters of s are lowered before
// comparing.
bool startsWithNoCase(const std::string& s, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}
}  // namespace

std::vector<std::string> FileChooser::ZenityArguments(const std::string& title,
                                                      const std::vector<std::string>& exts) {
    std::vector<std::string> args{"zenity", "--file-selection", "--title=" + title};
    if (!exts.empty()) {
        // zenity splits a filter's patterns at spaces; upper-case twins match files from cameras.
        std::vector<std::string> both = exts;
        // Loops over exts while appending to the copy, so growth cannot invalidate the iteration.
        // "png" gives "*.png *.PNG"; an extension already in upper case gets no twin.
        for (const std::string& e : exts) {
            std::string upper = e;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (upper != e) both.push_back(upper);
        }
        args.push_back("--file-filter=" + title + " | " + patternList(both, " "));
    }
    return args;
}

std::vector<std::string> FileChooser::KdialogArguments(const std::string& title,
                                                       const std::vector<std::string>& exts) {
    const char* home = std::getenv("HOME");
    std::vector<std::string> args{"kdialog", "--title", title, "--getopenfilename",
                                  home && *home ? home : "."};
    if (!exts.empty()) args.push_back(patternList(exts, " ") + "|" + title);
    return args;
}

std::string FileChooser::ChosenPath(const std::string& output, int exitCode) {
    // A non-zero exit code counts as no choice, whatever was printed. Without a newline, find
    // returns npos and substr keeps the whole output.
    if (exitCode != 0) return {};
    const std::string path = output.substr(0, output.find('\n'));
    if (path.empty() || path.front() != '/') return {};
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return path;
}

bool FileChooser::Open(const std::string& title, const std::vector<std::string>& extensions,
                       Callback callback) {
    if (mChild) return false;
    mChild = ChildProcess::Start(ZenityArguments(title, extensions), true);
    // kdialog is tried only when zenity could not be started, not when zenity ran and was
    // cancelled.
    if (!mChild) mChild = ChildProcess::Start(KdialogArguments(title, extensions), true);
    if (!mChild) return false;
    mCallback = std::move(callback);
    return true;
}

void FileChooser::Poll() {
    if (!mChild || !mChild->Poll()) return;
    const std::string path = ChosenPath(mChild->Output(), mChild->ExitCode());
    // Child and callback are both cleared before the call, so the callback may itself open another
    // chooser without Open refusing or its new callback being wiped.
    mChild.reset();
    Callback callback = std::move(mCallback);
    mCallback = nullptr;
    if (callback) callback(path);
}

void FileChooser::Cancel() {
    mChild.reset();
    mCallback = nullptr;
}

bool IsOpenableUrl(const std::string& url) {
    if (url.size() > 4096) return false;
    const char* scheme = startsWithNoCase(url, "https://")  ? "https://"
                         : startsWithNoCase(url, "http://") ? "http://"
                                                            : nullptr;
    if (!scheme) return false;
    if (url.size() <= std::char_traits<char>::length(scheme)) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

bool OpenUrlWithDesktop(const std::string& url) {
    ReapDetachedChildren();
    if (!IsOpenableUrl(url)) return false;
    auto child = ChildProcess::Start({"xdg-open", url}, false);
    if (!child) return false;
    child->Detach();
    return true;
}

}  // namespace gfx
