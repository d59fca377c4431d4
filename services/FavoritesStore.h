#pragma once
// The user's favourites: up to 100 named snapshots of the settings in one JSON file per user.
// The editor owns one store while it is open and uses it on the main thread only; every
// operation returns at once. Changing operations return "" on success or an English message,
// and on failure leave `entries` exactly as it was.

#include <string>
#include <string_view>
#include <vector>

#include "services/FavoritesFile.h"

namespace orvane {

class FavoritesStore {
public:
    using Entry = FavoriteEntry;

    static constexpr const char* kFileName = "favorites.json";
    static constexpr const char* kFolderName = "Orvane-iPlug2-POC";
    static constexpr const char* kBackupSuffix = ".bak";

    static constexpr const char* kLimitReached = "The limit is 100 favorites.";
    static constexpr const char* kSelectFirst = "Select a preset first.";
    static constexpr const char* kCouldNotSave = "Could not save favorites.";
    static constexpr const char* kCouldNotRename = "Could not rename this favorite.";
    static constexpr const char* kCouldNotUpdate = "Could not update this preset.";
    static constexpr const char* kCouldNotDelete = "Could not delete this favorite.";
    static constexpr const char* kNoFolder = "Favorites can't be saved: no user folder is known.";

    // The per-user file: <application-support folder>/Orvane-iPlug2-POC/favorites.json, or ""
    // when no absolute application-support folder is known.
    static std::string defaultFile();

    // Reads nothing yet. An empty or relative path disables saving.
    explicit FavoritesStore(std::string path = defaultFile());

    // Fills entries from the file; silent on every failure. A file that exists but is not
    // accepted whole is copied to "<file>.bak" before the next save replaces it.
    void load();
    // Writes every entry; true when the file was replaced.
    bool save() const;

    // The first broken name rule's message against every entry but leaveOut (-1: none), or "".
    std::string check(std::string_view name, int leaveOut) const;
    static std::string trim(std::string_view text) { return favorites::trim(text); }

    std::string add(std::string_view name, const FavoriteValues& values);
    std::string rename(int index, std::string_view name);
    std::string update(int index, const FavoriteValues& values);
    std::string erase(int index);

    // In file order, newest additions last; the editor addresses favourites by position.
    std::vector<Entry> entries;
    const std::string file;

private:
    bool canSave() const;
    bool validIndex(int index) const { return index >= 0 && index < static_cast<int>(entries.size()); }
    // The message of a failed save: no folder, or the operation's own.
    std::string saveFailure(const char* operationMessage) const;

    // The file on disk holds favourites that were not read: keep a copy before replacing it.
    mutable bool backupBeforeSave = false;
};

}  // namespace orvane
