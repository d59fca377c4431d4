// Reads the entries of a model archive (gzip-compressed tar) held in memory.
#pragma once

#include <string>
#include <vector>

namespace nn {

struct ArchiveEntry {
    std::string path;  // as stored in the archive
    std::string data;  // empty for directories
    bool isFile = true;
};

// Throws nn::Error when the bytes are not a readable gzip-compressed tar archive.
std::vector<ArchiveEntry> readArchive(const std::string& bytes);

// Last path component ("model/enc.onnx" → "enc.onnx").
std::string baseName(const std::string& path);

// Whole file into memory; throws nn::Error.
std::string readFile(const std::string& path);

}  // namespace nn
