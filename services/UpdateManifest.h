#pragma once
// The update check's decisions, free of any I/O: version parsing, the manifest's evaluation and
// the rules a download link must pass, with the messages the updates panel shows.

#include <string>
#include <string_view>

namespace orvane::updates {

enum class UpdateStatus : int { Idle = 0, Checking = 1, UpToDate = 2, Available = 3, Failed = 4 };

// The last check's outcome, as the editor shows it.
struct Snapshot {
    UpdateStatus status = UpdateStatus::Idle;
    std::string version;  // the manifest's version as written (a successful evaluation only)
    std::string link;     // the accepted download or page link (a successful evaluation only)
    std::string note;     // at most 300 UTF-16 code units, in UTF-8
    std::string message;  // shown to the user; empty while Idle
};

inline constexpr const char* kChecking = "Verificando atualizações\u2026";
inline constexpr const char* kAvailable = "Nova versão disponível.";
inline constexpr const char* kUpToDate = "Você está usando a versão mais recente.";
inline constexpr const char* kCannotCheck = "Não foi possível verificar agora.";
inline constexpr const char* kInvalidResponse = "Resposta de atualização inválida.";
inline constexpr const char* kNoConnection = "Sem conexão para verificar atualizações.";

inline constexpr std::size_t kMaxBodyBytes = 65536;
inline constexpr std::size_t kMaxLinkUnits = 2048;  // UTF-16 code units
inline constexpr std::size_t kMaxNoteUnits = 300;   // UTF-16 code units

// Where the manifest lives and which links it may offer (build settings).
struct Site {
    std::string siteHost;      // the update site; manifest at https://<siteHost>/orvanevoice/versao.json
    std::string downloadHost;  // serves installer packages
    std::string productPage;   // the link when the manifest gives none
    std::string manifestUrl() const { return "https://" + siteHost + "/orvanevoice/versao.json"; }
};

// Strict "major.minor.patch": three groups of 1-5 ASCII digits, each at most 65535, separated by
// single dots, nothing else. The outputs are 0 on failure.
bool parseVersion(std::string_view text, unsigned& major, unsigned& minor, unsigned& patch);

// True when the link may be offered: https, no user, password or port, a host, no ".." or "\" in
// the path, and either the site's "/orvanevoice/" pages or a "/Orvane-Voice-*.pkg" download.
bool linkAllowed(const std::string& link, const Site& site);

// The whole evaluation of a manifest body against the installed version.
Snapshot evaluateManifest(std::string_view body, std::string_view installed, const Site& site);

// UTF-16 length of valid UTF-8 text, and its longest prefix of at most maxUnits UTF-16 code
// units that does not split a character.
std::size_t utf16Length(std::string_view utf8);
std::string utf16Prefix(std::string_view utf8, std::size_t maxUnits);

}  // namespace orvane::updates
