// Any bytes as the model archive file, opened through the speech library's C interface as the
// plug-in opens it; a handle that opens must then run a few frames. The archive is gzip: a
// custom mutator changes the tar inside and compresses it again, so mutations reach the tar
// reader, the configuration and the networks instead of dying in the deflate stream.

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "speech/df.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr size_t kMaxTarBytes = size_t{4} << 20;
constexpr int kFrames = 3;

// One file for every input, rewritten in place.
const std::string& archivePath() {
    static const std::string path = [] {
        char name[] = "/tmp/orvane-fuzz-model-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

bool writeArchive(const uint8_t* data, size_t size) {
    const int fd = open(archivePath().c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    return done == size;
}

bool gunzip(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    out.clear();
    int status = Z_OK;
    uint8_t chunk[64 * 1024];
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (out.size() > kMaxTarBytes) status = Z_MEM_ERROR;
    }
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

bool gzip(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    out.resize(deflateBound(&z, static_cast<uLong>(in.size())) + 32);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return status == Z_STREAM_END;
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    // One mutation in eight works on the compressed bytes themselves.
    std::vector<uint8_t> tar, packed;
    if (seed % 8 == 0 || !gunzip(data, size, tar)) return LLVMFuzzerMutate(data, size, maxSize);
    const size_t used = tar.size();
    tar.resize(used + used / 8 + 256);  // room to grow
    tar.resize(LLVMFuzzerMutate(tar.data(), used, tar.size()));
    if (!gzip(tar, packed) || packed.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, packed.data(), packed.size());
    return packed.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!writeArchive(data, size)) std::abort();
    DFState* st = df_create(archivePath().c_str(), nullptr, 100.0f);
    if (st == nullptr) return 0;
    const size_t hop = df_get_frame_length(st);
    if (hop == 0 || hop > 1 << 16) std::abort();
    std::vector<float> in(hop), out(hop);
    for (int f = 0; f < kFrames; ++f) {
        for (size_t i = 0; i < hop; ++i) in[i] = 0.1f * static_cast<float>((i * 7 + f * 13) % 17) - 0.8f;
        df_process_frame(st, in.data(), out.data());
    }
    df_free(st);
    return 0;
}
