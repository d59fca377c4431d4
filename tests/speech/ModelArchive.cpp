/*
 * Produces model archives for tests: it renders INI text, packs entries into a gzip-compressed tar
 * in memory and writes the bytes to a temporary folder. A typical path goes from ConfigText
 * through dummyModelEntries and makeArchive to writeTempFile, whose returned path is given to the
 * loader. readArchive starts from an existing model instead, so that a test can change or repack
 * its entries. Files written here share one folder per process, which is deleted at normal program
 * exit.
 */
#include "ModelArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace speech_test {

std::vector<uint8_t> makeArchive(const std::vector<ArchiveEntry>& entries) {
    // Upper bound of 16 MiB for the compressed archive. The writer keeps this address while it is
    // open, so the vector must not be resized before the close.
    std::vector<uint8_t> buffer(16 << 20);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_memory(a, buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.directory ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, e.directory ? 0755 : 0644);
        // Has to be known before the header is written, because tar stores the size ahead of the
        // data.
        archive_entry_set_size(entry, e.directory ? 0 : static_cast<la_int64_t>(e.content.size()));
        archive_write_header(a, entry);
        if (!e.directory) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing writes out the compressed remainder and the end of the archive; only then is `used`
    // the final size.
    archive_write_close(a);
    archive_write_free(a);
    buffer.resize(used);
    return buffer;
}

std::vector<ArchiveEntry> readArchive(const std::string& path) {
    std::vector<ArchiveEntry> entries;
    archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    if (archive_read_open_filename(a, path.c_str(), 1 << 16) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    archive_entry* entry = nullptr;
    while (archive_read_next_header(a, &entry) == ARCHIVE_OK) {
        // The entry belongs to the reader and is reused for the next header, so its path is copied
        // at once.
        ArchiveEntry e{archive_entry_pathname(entry), {}};
        char chunk[1 << 16];
        la_ssize_t n;
        while ((n = archive_read_data(a, chunk, sizeof chunk)) > 0)
            e.content.append(chunk, static_cast<size_t>(n));
        entries.push_back(std::move(e));
    }
    archive_read_free(a);
    return entries;
}

namespace {

// This process's temporary folder, removed when the test program ends.
struct TempFolder {
    // The process id keeps test programs running at the same time out of each other's folders.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("orvane-speech-test-" + std::to_string(::getpid()));
    ~TempFolder() {
        // Selects the overload that does not throw on file system errors, as this runs in a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

std::string writeTempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Created by the first call. Writing the same name again replaces the earlier file.
    static TempFolder folder;
    const auto& dir = folder.path;
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

ConfigText::ConfigText() {
    sections_["df"] = {{"sr", "48000"},           {"hop_size", "480"},   {"fft_size", "960"},
                       {"min_nb_erb_freqs", "2"}, {"nb_erb", "32"},      {"nb_df", "96"},
                       {"df_order", "5"},         {"df_lookahead", "2"}, {"norm_tau", "1"}};
    sections_["deepfilternet"] = {{"conv_lookahead", "2"}, {"conv_ch", "64"}};
    sections_["train"] = {{"model", "deepfilternet3"}};
}

ConfigText& ConfigText::set(const std::string& section, const std::string& key, const std::string& value) {
    sections_[section][key] = value;
    return *this;
}

ConfigText& ConfigText::erase(const std::string& section, const std::string& key) {
    sections_[section].erase(key);
    // Without this, str() would still print the header of a section that has no keys.
    if (sections_[section].empty()) sections_.erase(section);
    return *this;
}

std::string ConfigText::str() const {
    std::string text;
    // The maps are sorted, so the text does not depend on the order of the set() calls.
    for (const auto& [section, keys] : sections_) {
        text += "[" + section + "]\n";
        for (const auto& [key, value] : keys) text += key + " = " + value + "\n";
        text += "\n";
    }
    return text;
}

// `folder` is put directly in front of each name, so it needs its own slash: "model/" gives
// "model/enc.onnx".
std::vector<ArchiveEntry> dummyModelEntries(const std::string& config, const std::string& folder) {
    return {{folder + "enc.onnx", kDummyOnnx},
            {folder + "erb_dec.onnx", kDummyOnnx},
            {folder + "df_dec.onnx", kDummyOnnx},
            {folder + "config.ini", config}};
}

}  // namespace speech_test
