/*
 * Keeps the favourites in memory and rewrites the whole file after each change. add, rename,
 * update and erase share one pattern: check the input, change entries, call save, and put the old
 * state back when it fails, so memory doesn't run ahead of the disk. load sets backupBeforeSave
 * when the file may hold more than was taken in, and the next save then copies it aside before
 * replacing it. Call load before the first change; otherwise a save writes a list without the
 * file's entries.
 */
#include "services/FavoritesStore.h"

#include <filesystem>
#include <random>

#include "platform/files/Files.h"
#include "platform/kit/Paths.h"

namespace orvane {

namespace {

// 32 lowercase hex digits from the system's random device; "" when it can't be opened.
std::string makeId() {
    static constexpr char kHex[] = "0123456789abcdef";
    try {
        std::random_device device("/dev/urandom");
        std::string id(32, '0');
        // Each call supplies one hex digit from its low four bits, 128 bits in all.
        for (char& c : id) c = kHex[device() & 0xF];
        return id;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::string FavoritesStore::defaultFile() {
    const std::filesystem::path folder = kit::UserDataPath();
    // A relative folder would depend on the working directory, so it counts as none.
    if (folder.empty() || !folder.is_absolute()) return {};
    return (folder / kFolderName / kFileName).string();
}

FavoritesStore::FavoritesStore(std::string path) : file(std::move(path)) {}

bool FavoritesStore::canSave() const { return !file.empty() && std::filesystem::path(file).is_absolute(); }

void FavoritesStore::load() {
    entries.clear();
    if (!canSave()) return;
    const files::ReadResult read = files::readRegularFile(file, favorites::kMaxFileBytes);
    using Status = files::ReadResult::Status;
    if (read.status == Status::Ok) {
        favorites::ParsedFile parsed = favorites::parse(read.bytes);
        entries = std::move(parsed.entries);
        backupBeforeSave = !parsed.complete;
    } else {
        // Here the file may hold favourites that couldn't be read; any other status that isn't Ok
        // asks for no copy.
        backupBeforeSave = read.status == Status::TooLarge || read.status == Status::Error;
    }
}

bool FavoritesStore::save() const {
    if (!canSave()) return false;
    const std::optional<std::string> text = favorites::serialize(entries);
    if (!text) return false;
    if (backupBeforeSave) {
        std::error_code ec;
        const bool present = std::filesystem::exists(file, ec);
        // If it's unclear whether the file exists, or the copy fails, nothing is replaced. A file
        // gone since load needs no copy.
        if (ec || (present && !files::copyFile(file, file + kBackupSuffix))) return false;
    }
    if (!files::replaceFile(file, *text)) return false;
    // Cleared only after the replacement succeeds: the file now holds exactly these entries, so
    // later saves need no copy. After a failure the flag stays set for the next attempt.
    backupBeforeSave = false;
    return true;
}

std::string FavoritesStore::saveFailure(const char* operationMessage) const {
    return canSave() ? operationMessage : kNoFolder;
}

std::string FavoritesStore::check(std::string_view name, int leaveOut) const {
    return favorites::checkName(name, entries, leaveOut);
}

std::string FavoritesStore::add(std::string_view name, const FavoriteValues& values) {
    if (std::string message = check(name, -1); !message.empty()) return message;
    if (entries.size() >= favorites::kMaxEntries) return kLimitReached;
    std::string id = makeId();
    if (id.empty()) return kCouldNotSave;
    entries.push_back(Entry{std::move(id), trim(name), values});
    if (!save()) {
        entries.pop_back();
        return saveFailure(kCouldNotSave);
    }
    return {};
}

std::string FavoritesStore::rename(int index, std::string_view name) {
    if (!validIndex(index)) return kSelectFirst;
    if (std::string message = check(name, index); !message.empty()) return message;
    std::string old = std::move(entries[index].name);
    entries[index].name = trim(name);
    if (!save()) {
        entries[index].name = std::move(old);
        return saveFailure(kCouldNotRename);
    }
    return {};
}

std::string FavoritesStore::update(int index, const FavoriteValues& values) {
    if (!validIndex(index)) return kSelectFirst;
    const FavoriteValues old = entries[index].values;
    entries[index].values = values;
    if (!save()) {
        entries[index].values = old;
        return saveFailure(kCouldNotUpdate);
    }
    return {};
}

std::string FavoritesStore::erase(int index) {
    if (!validIndex(index)) return kSelectFirst;
    // The whole list is copied, since a failed save must restore the entry at its old position.
    std::vector<Entry> old = entries;
    entries.erase(entries.begin() + index);
    if (!save()) {
        entries = std::move(old);
        return saveFailure(kCouldNotDelete);
    }
    return {};
}

}  // namespace orvane
