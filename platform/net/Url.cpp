/*
 * Parses an address with libcurl's URL parser and copies the pieces into UrlParts. A missing user,
 * password or port stays an empty optional, while an address that fails to parse, or whose path
 * cannot be read, yields nothing at all.
 */
#include "platform/net/Url.h"

#include <curl/curl.h>

#include <memory>

namespace net {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// libcurl allocates the string it hands out, so it is copied and then released with curl_free.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

}  // namespace

std::optional<UrlParts> parseUrl(const std::string& address) {
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!url) return std::nullopt;
    // Any scheme is parsed (the caller judges it); the path is kept as written so that ".."
    // segments stay visible to the caller.
    if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(),
                     CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
        return std::nullopt;
    UrlParts parts;
    parts.scheme = part(url.get(), CURLUPART_SCHEME, 0).value_or("");
    parts.user = part(url.get(), CURLUPART_USER, 0);
    parts.password = part(url.get(), CURLUPART_PASSWORD, 0);
    parts.port = part(url.get(), CURLUPART_PORT, 0);
    parts.host = part(url.get(), CURLUPART_HOST, 0).value_or("");
    // Decoding comes after parsing, so /%2e%2e/x reaches the caller as /../x.
    const std::optional<std::string> path = part(url.get(), CURLUPART_PATH, CURLU_URLDECODE);
    if (!path) return std::nullopt;
    parts.path = *path;
    return parts;
}

}  // namespace net
