// Manifest evaluation, version parsing and link rules, fed directly.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "services/UpdateManifest.h"

using namespace orvane::updates;

namespace {

// In order: the host for pages, the host for downloads, and the page used when a manifest has no
// link.
const Site kSite{"orvane.example", "downloads.orvane.example", "https://orvane.example/orvanevoice/"};

// Turns the fields into the body text that evaluateManifest takes.
std::string manifest(const nlohmann::json& fields) { return fields.dump(); }

}  // namespace

TEST(UpdateManifest, ParsesStrictVersions) {
    struct Case {
        const char* text;
        bool ok;
        unsigned major, minor, patch;
    };
    // There must be exactly three groups of one to five digits, each at most 65535. Leading zeros
    // count towards the digits: "00001" is read as 1, but "000001" has six digits and is refused
    // although its value would fit. Signs, blanks and suffixes are not skipped.
    const Case cases[] = {
        {"1.2.17", true, 1, 2, 17},     {"0.0.0", true, 0, 0, 0},      {"65535.00001.007", true, 65535, 1, 7},
        {"1.2", false, 0, 0, 0},        {"1.2.3.4", false, 0, 0, 0},   {"v1.2.3", false, 0, 0, 0},
        {"1.2.3-beta", false, 0, 0, 0}, {"1.2.65536", false, 0, 0, 0}, {"1.2.000001", false, 0, 0, 0},
        {"+1.2.3", false, 0, 0, 0},     {" 1.2.3", false, 0, 0, 0},    {"1.2.3 ", false, 0, 0, 0},
        {"1..3", false, 0, 0, 0},       {"", false, 0, 0, 0},          {"1.2.", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The outputs start at 9, so the zeros expected for refused text show that parseVersion
        // sets them itself.
        unsigned a = 9, b = 9, p = 9;
        EXPECT_EQ(parseVersion(c.text, a, b, p), c.ok) << c.text;
        EXPECT_EQ(a, c.major) << c.text;
        EXPECT_EQ(b, c.minor) << c.text;
        EXPECT_EQ(p, c.patch) << c.text;
    }
}

TEST(UpdateManifest, LinkRules) {
    struct Case {
        const char* link;
        bool ok;
    };
    // Scheme and host match in any case, but the path is case-sensitive. Each host has its own
    // rule: pages must lie under /orvanevoice/, downloads must be named Orvane-Voice-*.pkg, and
    // neither form is accepted on the other host. The host is compared as a whole, so a longer
    // name that merely starts with it fails. A port is refused even when it is the default 443,
    // and so are user names, backslashes and parent folders, also when percent-encoded.
    const Case cases[] = {
        {"https://orvane.example/orvanevoice/novidades", true},
        {"HTTPS://ORVANE.Example/orvanevoice/x", true},
        {"https://downloads.orvane.example/Orvane-Voice-1.2.18.pkg", true},
        {"http://orvane.example/orvanevoice/x", false},
        {"https://orvane.example:443/orvanevoice/x", false},
        {"https://user@orvane.example/orvanevoice/x", false},
        {"https://user:pw@orvane.example/orvanevoice/x", false},
        {"https://orvane.example/orvanevoice/../admin", false},
        {"https://orvane.example/orvanevoice/%2e%2e/admin", false},
        {"https://orvane.example/orvanevoice/a%5Cb", false},
        {"https://orvane.example/orvanevoice/a\\b", false},
        {"https://evil.example/orvanevoice/x", false},
        {"https://orvane.example.evil.example/orvanevoice/x", false},
        {"https://orvane.example/outra/x", false},
        {"https://orvane.example/OrvaneVoice/x", false},
        {"https://downloads.orvane.example/Orvane-Voice-1.2.18.dmg", false},
        {"https://downloads.orvane.example/other-1.2.18.pkg", false},
        {"https://orvane.example/Orvane-Voice-1.pkg", false},
        {"https:///orvanevoice/x", false},
        {"orvanevoice/x", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(linkAllowed(c.link, kSite), c.ok) << c.link;
}

TEST(UpdateManifest, Evaluation) {
    const std::string page = "https://orvane.example/orvanevoice/novidades";
    const std::string pkg = "https://downloads.orvane.example/Orvane-Voice-1.2.18.pkg";
    struct Case {
        const char* what;
        std::string body;
        UpdateStatus status;
        std::string link;
    };
    // Versions are compared as numbers: 1.2.9 is older than 1.2.17, though as text it would sort
    // after it. The mere presence of "baixar_mac" decides which link is used, so a null there
    // fails instead of falling back to "pagina". A link is returned for an up-to-date version as
    // well. In the last case the note alone has 65536 characters, so the whole body is over 64
    // KiB.
    const std::vector<Case> cases = {
        {"same version", manifest({{"versao", "1.2.17"}, {"pagina", page}}), UpdateStatus::UpToDate, page},
        {"newer patch", manifest({{"versao", "1.2.18"}, {"baixar_mac", pkg}}), UpdateStatus::Available, pkg},
        {"newer minor as a number", manifest({{"versao", "1.10.0"}, {"pagina", page}}),
         UpdateStatus::Available, page},
        {"older, not compared as text", manifest({{"versao", "1.2.9"}, {"pagina", page}}),
         UpdateStatus::UpToDate, page},
        {"no link: product page", manifest({{"versao", "1.2.18"}}), UpdateStatus::Available,
         kSite.productPage},
        {"download link wins", manifest({{"versao", "2.0.0"}, {"baixar_mac", pkg}, {"pagina", page}}),
         UpdateStatus::Available, pkg},
        {"null download link, no fallback",
         manifest({{"versao", "2.0.0"}, {"baixar_mac", nullptr}, {"pagina", page}}), UpdateStatus::Failed,
         ""},
        {"bad link", manifest({{"versao", "2.0.0"}, {"pagina", "https://evil.example/orvanevoice/"}}),
         UpdateStatus::Failed, ""},
        {"long link", manifest({{"versao", "2.0.0"}, {"pagina", page + "/" + std::string(2048, 'a')}}),
         UpdateStatus::Failed, ""},
        {"two-group version", manifest({{"versao", "1.3"}}), UpdateStatus::Failed, ""},
        {"version as number", manifest({{"versao", 2}}), UpdateStatus::Failed, ""},
        {"no version", manifest({{"pagina", page}}), UpdateStatus::Failed, ""},
        {"not an object", "[\"1.2.18\"]", UpdateStatus::Failed, ""},
        {"not JSON", "<html>", UpdateStatus::Failed, ""},
        {"empty", "", UpdateStatus::Failed, ""},
        {"over 64 KiB", manifest({{"versao", "2.0.0"}, {"nota", std::string(65536, 'x')}}),
         UpdateStatus::Failed, ""},
    };
    for (const Case& c : cases) {
        // Every case is judged against the same installed version, 1.2.17.
        const Snapshot s = evaluateManifest(c.body, "1.2.17", kSite);
        EXPECT_EQ(s.status, c.status) << c.what;
        EXPECT_EQ(s.link, c.link) << c.what;
        // A failure carries one fixed message and no version or link, so nothing from a rejected
        // manifest gets through.
        if (c.status == UpdateStatus::Failed) {
            EXPECT_EQ(s.message, kInvalidResponse) << c.what;
            EXPECT_EQ(s.version, "") << c.what;
        } else {
            EXPECT_EQ(s.message, c.status == UpdateStatus::Available ? kAvailable : kUpToDate) << c.what;
        }
    }
    // The installed version must be well formed too: with "1.2" even a good manifest gives Failed.
    EXPECT_EQ(evaluateManifest(manifest({{"versao", "1.2.18"}}), "1.2", kSite).status, UpdateStatus::Failed);
}

TEST(UpdateManifest, NoteIsCutToThreeHundredUtf16Units) {
    std::string note;
    for (int i = 0; i < 500; ++i) note += "\xC3\xA9";  // 500 two-byte characters, one unit each
    Snapshot s = evaluateManifest(manifest({{"versao", "1.2.18"}, {"nota", note}}), "1.2.17", kSite);
    // 300 units of two bytes each make 600 bytes. A cut at 300 bytes would keep only half of that.
    EXPECT_EQ(s.note, note.substr(0, 600));
    EXPECT_EQ(utf16Length(s.note), 300u);

    // A character outside the basic plane takes two units and is never split.
    const std::string emoji = "\xF0\x9F\x8E\xA4";
    // 299 letters and the two units of the emoji would make 301, so the emoji is dropped whole.
    // The "b" after it would still fit, but the note ends at the cut.
    s = evaluateManifest(manifest({{"versao", "1.2.18"}, {"nota", std::string(299, 'a') + emoji + "b"}}),
                         "1.2.17", kSite);
    EXPECT_EQ(s.note, std::string(299, 'a'));
    // One letter fewer gives 298 + 2 = 300 units, so the emoji just fits and only the "b" is lost.
    s = evaluateManifest(manifest({{"versao", "1.2.18"}, {"nota", std::string(298, 'a') + emoji + "b"}}),
                         "1.2.17", kSite);
    EXPECT_EQ(s.note, std::string(298, 'a') + emoji);
    // A note that is not text is left empty and does not make the manifest invalid, unlike a
    // version of the wrong type.
    s = evaluateManifest(manifest({{"versao", "1.2.18"}, {"nota", 5}}), "1.2.17", kSite);
    EXPECT_EQ(s.note, "");
    EXPECT_EQ(s.status, UpdateStatus::Available);
}
