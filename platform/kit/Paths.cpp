/*
 * Derives folders from the loader's record of which module holds this code, and from the
 * environment with the password database behind it. An empty string means nothing was found, so
 * callers test for it before appending a name.
 */
#include "platform/kit/Paths.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kit {

namespace {
const char* homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    const passwd* pw = getpwuid(getuid());
    return pw ? pw->pw_dir : nullptr;
}
}  // namespace

std::string BundleFolderOfModule(const std::string& modulePath) {
    // <bundle>.vst3/Contents/<arch>-linux/<name>.so
    const std::string marker = ".vst3/Contents/";
    // The last match wins, so a nested bundle gives the inner one. In
    // /a/X.vst3/Contents/x86_64-linux/X.so the marker starts at 4, and 4 + 5 characters keep
    // /a/X.vst3.
    const size_t at = modulePath.rfind(marker);
    if (at == std::string::npos) return {};
    return modulePath.substr(0, at + 5);
}

std::string BundleResourcePath() {
    Dl_info info{};
    // Looking up this function's own address names the plug-in's module, not the host's
    // executable.
    if (dladdr(reinterpret_cast<void*>(&BundleResourcePath), &info) == 0 || !info.dli_fname) return {};
    const std::string bundle = BundleFolderOfModule(info.dli_fname);
    if (bundle.empty()) return {};
    return bundle + "/Contents/Resources";
}

std::string ModuleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) == 0 || !info.dli_fname) return {};
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string XdgFolder(const char* value, const char* home, const char* fallbackUnderHome) {
    // Relative values are invalid by the XDG rules and are ignored.
    if (value && value[0] == '/') return value;
    // Without a home, an empty result avoids a path at the filesystem root.
    if (!home || !*home) return {};
    return std::string(home) + "/" + fallbackUnderHome;
}

std::string UserDataPath() { return XdgFolder(std::getenv("XDG_DATA_HOME"), homeFolder(), ".local/share"); }

std::string UserCachePath() { return XdgFolder(std::getenv("XDG_CACHE_HOME"), homeFolder(), ".cache"); }

}  // namespace kit
