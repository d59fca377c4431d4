// Test helper: writes model archives (gzip-compressed tar) with libarchive, and builds
// model configurations key by key.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace speech_test {

struct ArchiveEntry {
    std::string path;
    std::string content;
    bool directory = false;
};

// The archive as bytes.
std::vector<uint8_t> makeArchive(const std::vector<ArchiveEntry>& entries);
// The regular-file entries of an archive on disk.
std::vector<ArchiveEntry> readArchive(const std::string& path);
// Writes `bytes` to a fresh file in the test's temporary folder and returns its path.
std::string writeTempFile(const std::string& name, const std::vector<uint8_t>& bytes);

// "config.ini" text, section by section; starts as the 48 kHz DeepFilterNet3 configuration.
class ConfigText {
public:
    ConfigText();
    ConfigText& set(const std::string& section, const std::string& key, const std::string& value);
    ConfigText& erase(const std::string& section, const std::string& key);
    std::string str() const;

private:
    std::map<std::string, std::map<std::string, std::string>> sections_;
};

// Bytes that are no ONNX model (for cases where the networks are never reached).
inline const std::string kDummyOnnx = "not an onnx model";

// The five known entries with dummy networks and the given configuration.
std::vector<ArchiveEntry> dummyModelEntries(const std::string& config, const std::string& folder = "");

}  // namespace speech_test
