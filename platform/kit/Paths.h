#pragma once
// Where the plug-in finds its bundle resources and keeps per-user files (Linux: XDG folders).

#include <string>

namespace kit {

// The bundle's "Contents/Resources" folder, found from the loaded module's own path;
// empty when the module does not sit inside a bundle.
std::string BundleResourcePath();

// Folder of the loaded plug-in binary itself (programs shipped beside it live there), or empty.
std::string ModuleFolder();

// Folder of the bundle that contains a module path (".../Name.vst3"), or empty.
std::string BundleFolderOfModule(const std::string& modulePath);

// Per-user data folder ($XDG_DATA_HOME, else $HOME/.local/share), for application support files.
std::string UserDataPath();
// Per-user cache folder ($XDG_CACHE_HOME, else $HOME/.cache).
std::string UserCachePath();

// The XDG rule in one pure function: an absolute value of the variable wins, else home + fallback.
std::string XdgFolder(const char* variableValue, const char* home, const char* fallbackUnderHome);

}  // namespace kit
