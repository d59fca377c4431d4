// Parsed INI document: sections of key/value text pairs (inih dialect: ';' and '#' comments,
// a repeated key keeps its last value).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace df {

class IniConfig {
public:
    // Throws df::Error naming the first bad line.
    static IniConfig parse(std::string_view text);

    bool empty() const { return sections_.empty(); }
    bool has_section(const std::string& section) const { return sections_.count(section) != 0; }
    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    void set(const std::string& section, const std::string& key, const std::string& value);
    // Every section with its keys, in name order.
    const std::map<std::string, std::map<std::string, std::string>>& sections() const { return sections_; }

private:
    std::map<std::string, std::map<std::string, std::string>> sections_;
};

}  // namespace df
