/*
 * Turns the raw body of an update manifest into a Snapshot holding a status, a message and, on
 * success, the offered version and link. evaluateManifest runs its checks in sequence: body size,
 * JSON shape, both version strings, then the link. The first check that fails ends the evaluation
 * with the same Failed snapshot, which carries no version, link or note. Only a body that passes
 * them all is compared with the installed version. The functions share no mutable state.
 */
#include "services/UpdateManifest.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/net/Url.h"

namespace orvane::updates {

using nlohmann::json;

namespace {

// Five digits keep a group at 99999 or below, so the accumulation in parseVersion cannot overflow
// before the group limit is tested; 70000 passes the digit count and fails the limit.
constexpr std::size_t kMaxVersionDigits = 5;
constexpr unsigned kMaxVersionGroup = 65535;

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Length in bytes of the UTF-8 sequence that starts with this byte.
std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

Snapshot invalid() {
    Snapshot s;
    s.status = UpdateStatus::Failed;
    s.message = kInvalidResponse;
    return s;
}

}  // namespace

bool parseVersion(std::string_view text, unsigned& major, unsigned& minor, unsigned& patch) {
    major = minor = patch = 0;
    unsigned groups[3] = {};
    std::size_t at = 0;
    for (int g = 0; g < 3; ++g) {
        if (g > 0) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (++digits > kMaxVersionDigits) return false;
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
        }
        if (digits == 0 || value > kMaxVersionGroup) return false;
        groups[g] = value;
    }
    if (at != text.size()) return false;
    major = groups[0];
    minor = groups[1];
    patch = groups[2];
    return true;
}

bool linkAllowed(const std::string& link, const Site& site) {
    const std::optional<net::UrlParts> url = net::parseUrl(link);
    if (!url) return false;
    if (lowerAscii(url->scheme) != "https") return false;
    if (url->user || url->password || url->port) return false;
    if (url->host.empty()) return false;
    const std::string& path = url->path;
    if (path.find("..") != std::string::npos || path.find('\\') != std::string::npos) return false;
    const std::string host = lowerAscii(url->host);
    // The closing slash in the prefix keeps a sibling such as /orvanevoice2/ out. Hosts are
    // compared in lower case, but paths must match in their exact case.
    if (host == lowerAscii(site.siteHost) && startsWith(path, "/orvanevoice/")) return true;
    return host == lowerAscii(site.downloadHost) && startsWith(path, "/Orvane-Voice-") &&
           endsWith(path, ".pkg");
}

Snapshot evaluateManifest(std::string_view body, std::string_view installed, const Site& site) {
    if (body.empty() || body.size() > kMaxBodyBytes) return invalid();
    // With exceptions off, malformed text yields a discarded value that is not an object, so the
    // next test rejects it together with arrays and bare scalars.
    const json manifest = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (!manifest.is_object()) return invalid();

    const auto versao = manifest.find("versao");
    if (versao == manifest.end() || !versao->is_string()) return invalid();
    const std::string offered = versao->get<std::string>();
    unsigned o[3], i[3];
    if (!parseVersion(offered, o[0], o[1], o[2]) || !parseVersion(installed, i[0], i[1], i[2]))
        return invalid();

    // A "baixar_mac" that is present decides, whatever it holds; no fallback to "pagina".
    std::string link;
    const auto download = manifest.find("baixar_mac");
    const auto page = manifest.find("pagina");
    const auto chosen = download != manifest.end() ? download : page;
    if (chosen != manifest.end()) {
        if (!chosen->is_string()) return invalid();
        link = chosen->get<std::string>();
    } else {
        link = site.productPage;
    }
    // The configured product page goes through the same test, so a build whose page breaks the
    // rules gets Failed for manifests that give no link.
    if (utf16Length(link) > kMaxLinkUnits || !linkAllowed(link, site)) return invalid();

    Snapshot s;
    s.version = offered;
    s.link = link;
    if (const auto nota = manifest.find("nota"); nota != manifest.end() && nota->is_string())
        s.note = utf16Prefix(nota->get_ref<const std::string&>(), kMaxNoteUnits);
    // Groups compare as numbers from major down: installed 1.9.3 against offered 1.10.0 is decided
    // by 9 < 10. An equal or older offer counts as up to date.
    const bool newer = std::lexicographical_compare(i, i + 3, o, o + 3);
    s.status = newer ? UpdateStatus::Available : UpdateStatus::UpToDate;
    s.message = newer ? kAvailable : kUpToDate;
    return s;
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t n = sequenceLength(static_cast<unsigned char>(utf8[at]));
        units += n == 4 ? 2 : 1;
        at += n;
    }
    return units;
}

std::string utf16Prefix(std::string_view utf8, std::size_t maxUnits) {
    std::size_t units = 0, at = 0;
    while (at < utf8.size()) {
        const std::size_t n = sequenceLength(static_cast<unsigned char>(utf8[at]));
        const std::size_t u = n == 4 ? 2 : 1;
        // Stops before a character that would pass the limit: with maxUnits 3, "ab" uses 2 units
        // and a following four-byte character needs 2 more, so only "ab" is kept.
        if (units + u > maxUnits) break;
        units += u;
        at = std::min(at + n, utf8.size());
    }
    return std::string(utf8.substr(0, at));
}

}  // namespace orvane::updates
