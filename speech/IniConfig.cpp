/*
 * Turns INI text into a two-level map by having inih call back into set() for each pair it reads.
 * get() then looks up section and key without creating either.
 */
#include "speech/IniConfig.h"

#include <ini.h>

#include "speech/Error.h"

namespace df {

IniConfig IniConfig::parse(std::string_view text) {
    IniConfig config;
    const std::string owned(text);  // inih reads a NUL-terminated string
    // An embedded NUL would end the C string early and silently drop the rest of the text.
    if (owned.find('\0') != std::string::npos) throw Error("configuration holds a NUL byte");
    const int result = ini_parse_string(
        owned.c_str(),
        [](void* user, const char* section, const char* key, const char* value) -> int {
            static_cast<IniConfig*>(user)->set(section, key, value);
            // Nonzero tells inih that the pair was accepted.
            return 1;
        },
        &config);
    if (result != 0) throw Error("INI syntax error on line " + std::to_string(result));
    return config;
}

std::optional<std::string> IniConfig::get(const std::string& section, const std::string& key) const {
    auto s = sections_.find(section);
    if (s == sections_.end()) return std::nullopt;
    auto k = s->second.find(key);
    if (k == s->second.end()) return std::nullopt;
    return k->second;
}

void IniConfig::set(const std::string& section, const std::string& key, const std::string& value) {
    sections_[section][key] = value;
}

}  // namespace df
