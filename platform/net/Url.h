#pragma once
// Splits an absolute web address into its parts (libcurl's URL parser).

#include <optional>
#include <string>

namespace net {

struct UrlParts {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> port;  // only when the address names one
    std::string host;
    std::string path;  // percent-decoded; dot segments kept as written
};

// The parts of an absolute address, or nothing for a malformed one.
std::optional<UrlParts> parseUrl(const std::string& address);

}  // namespace net
