/*
 * Turns the favourites file's text into entries and back, working on strings alone. parse checks
 * the top level, then passes each element to readFavorite together with the entries accepted so
 * far; the Verdict decides whether to keep it, skip it or stop. Values start from defaultValues,
 * so settings the file may leave out keep their defaults. serialize writes the layout readFavorite
 * expects: sliders and buttons are matched by position in kSettingValues and kSettingSwitches, not
 * by name.
 */
#include "services/FavoritesFile.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace orvane::favorites {

using nlohmann::json;

namespace {

constexpr int kFileVersion = 1;
// Arrays of these two lengths are still read and fill the first 31 and 28 table positions. The
// tables must keep those positions in order and may grow only at the end.
constexpr std::size_t kLegacySliderCount = 31;
constexpr std::size_t kLegacyButtonCount = 28;

// Asks no locale, and no byte of a multi-byte UTF-8 character matches, so trim can't cut one
// apart.
bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many elements of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

// A JSON number read as an integer (a floating one is truncated); nothing for any other value.
std::optional<long long> readInteger(const json& value) {
    // is_number_integer is also true for unsigned values; those go to the next branch, where one
    // above INT64_MAX is refused instead of turning negative.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<long long>();
    if (value.is_number_unsigned()) {
        const auto v = value.get<unsigned long long>();
        if (v > static_cast<unsigned long long>(INT64_MAX)) return std::nullopt;
        return static_cast<long long>(v);
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        // Both bounds lie just inside the long long range of about 9.22e18; converting a double
        // beyond that range is undefined behaviour.
        if (!std::isfinite(v) || v <= -9.2e18 || v >= 9.2e18) return std::nullopt;
        return static_cast<long long>(v);
    }
    return std::nullopt;
}

// A "version" key: absent counts as 0; a value that is no number can't be read.
std::optional<long long> readVersion(const json& object) {
    const auto it = object.find("version");
    if (it == object.end()) return 0;
    return readInteger(*it);
}

// A text field: "" when absent; nothing when it holds another type.
std::optional<std::string> readText(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool finiteNumber(const json& value, double& out) {
    if (!value.is_number()) return false;
    out = value.get<double>();
    return std::isfinite(out);
}

// Skip drops one favourite and reads on; End gives up the rest of the list but keeps what came
// before. Either one makes parse report an incomplete file.
enum class Verdict { Accept, Skip, End };

Verdict readFavorite(const json& element, const std::vector<FavoriteEntry>& accepted, FavoriteEntry& out) {
    if (!element.is_object()) return Verdict::End;
    const std::optional<std::string> name = readText(element, "name");
    const std::optional<std::string> id = readText(element, "id");
    if (!name || !id) return Verdict::End;
    if (id->empty()) return Verdict::Skip;
    // Only entries already accepted count, so the first of two equal names wins: after "Warm", "
    // warm" is skipped.
    if (!checkName(*name, accepted, -1).empty()) return Verdict::Skip;

    const auto settingsIt = element.find("settings");
    if (settingsIt == element.end()) return Verdict::Skip;
    const json& settings = *settingsIt;
    if (!settings.is_object()) return Verdict::End;
    const std::optional<long long> version = readVersion(settings);
    if (!version) return Verdict::End;
    // An absent version reads as 0 and is skipped here; one that is no readable number has already
    // ended the list above.
    if (*version != kFileVersion) return Verdict::Skip;

    const auto sliders = settings.find("sliders");
    const auto buttons = settings.find("buttons");
    if (sliders == settings.end() || buttons == settings.end() || !sliders->is_array() ||
        !buttons->is_array())
        return Verdict::Skip;
    if (sliders->size() != kSettingValues.size() && sliders->size() != kLegacySliderCount)
        return Verdict::Skip;
    if (buttons->size() != kSettingSwitches.size() && buttons->size() != kLegacyButtonCount)
        return Verdict::Skip;

    // Slots the arrays don't reach keep these defaults, as with a 31-slider array when the table
    // is longer.
    FavoriteValues values = defaultValues();
    for (std::size_t i = 0; i < sliders->size(); ++i) {
        const ParameterSpec& slider = spec(kSettingValues[i]);
        double v = 0.0;
        // An out-of-range value is not clamped: it drops the whole favourite.
        if (!finiteNumber((*sliders)[i], v) || v < slider.min || v > slider.max) return Verdict::Skip;
        values[favoriteSlot(slider.param)] = v;
    }
    for (std::size_t i = 0; i < buttons->size(); ++i) {
        const json& b = (*buttons)[i];
        if (!b.is_boolean()) return Verdict::Skip;
        values[favoriteSlot(kSettingSwitches[i])] = b.get<bool>() ? 1.0 : 0.0;
    }
    if (const auto demusic = settings.find("demusic"); demusic != settings.end()) {
        double v = 0.0;
        if (!finiteNumber(*demusic, v) || v < 0.0 || v > 100.0) return Verdict::Skip;
        values[favoriteSlot(Param::Demusic)] = v;
    }
    out = FavoriteEntry{*id, trim(*name), values};
    return Verdict::Accept;
}

}  // namespace

FavoriteValues defaultValues() {
    FavoriteValues values{};
    // Slot k must be favoriteSlot(kFavoriteParameters[k]), since the reader and writer reach slots
    // through that function.
    for (std::size_t k = 0; k < kFavoriteParameters.size(); ++k)
        values[k] = spec(kFavoriteParameters[k]).defaultValue;
    return values;
}

std::string trim(std::string_view text) {
    while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string checkName(std::string_view name, const std::vector<FavoriteEntry>& entries, int leaveOut) {
    const std::string trimmed = trim(name);
    if (trimmed.empty()) return kEnterName;
    // Counts bytes, not characters: 33 two-byte letters make 66 and are refused.
    if (trimmed.size() > kMaxNameBytes) return kNameTooLong;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Lets a rename keep the entry's own name or change only its case.
        if (static_cast<int>(i) == leaveOut) continue;
        if (equalIgnoringAsciiCase(trimmed, entries[i].name)) return kDuplicateName;
    }
    return {};
}

ParsedFile parse(std::string_view text) {
    ParsedFile result;
    // With exceptions off, broken text yields a discarded value, which is no object; the result
    // then stays empty with complete false.
    const json top = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (!top.is_object()) return result;
    const std::optional<long long> version = readVersion(top);
    if (!version || *version != kFileVersion) return result;
    const auto list = top.find("favorites");
    if (list == top.end() || !list->is_array()) return result;

    bool complete = true;
    for (const json& element : *list) {
        // Tested before reading, so a list of exactly 100 valid favourites still counts as
        // complete, while a 101st element is left unread and makes it incomplete.
        if (result.entries.size() == kMaxEntries) {
            complete = false;
            break;
        }
        FavoriteEntry entry;
        const Verdict verdict = readFavorite(element, result.entries, entry);
        if (verdict == Verdict::End) {
            complete = false;
            break;
        }
        if (verdict == Verdict::Skip) {
            complete = false;
            continue;
        }
        result.entries.push_back(std::move(entry));
    }
    result.complete = complete;
    return result;
}

std::optional<std::string> serialize(const std::vector<FavoriteEntry>& entries) {
    json list = json::array();
    for (const FavoriteEntry& entry : entries) {
        json sliders = json::array();
        for (Param p : kSettingValues) sliders.push_back(static_cast<double>(entry.values[favoriteSlot(p)]));
        json buttons = json::array();
        for (Param p : kSettingSwitches) buttons.push_back(entry.values[favoriteSlot(p)] > 0.5);
        json settings = json::object();
        settings["version"] = kFileVersion;
        settings["sliders"] = std::move(sliders);
        settings["buttons"] = std::move(buttons);
        // Written as a constant; readFavorite doesn't look at it.
        settings["assistantProfile"] = 0;
        settings["demusic"] = static_cast<double>(entry.values[favoriteSlot(Param::Demusic)]);
        json favorite = json::object();
        favorite["id"] = entry.id;
        favorite["name"] = entry.name;
        favorite["settings"] = std::move(settings);
        list.push_back(std::move(favorite));
    }
    json top = json::object();
    top["version"] = kFileVersion;
    top["favorites"] = std::move(list);
    try {
        return top.dump(2);
    } catch (const json::exception&) {
        return std::nullopt;  // a name that is not valid UTF-8
    }
}

}  // namespace orvane::favorites
