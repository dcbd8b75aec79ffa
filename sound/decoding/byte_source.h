// The bytes of a sound, from a file or from memory, read at any offset: what the format sniffer
// and libsndfile's stream read alike, whichever the bytes come from.
//
// Threads: any. ReadAt keeps no state (pread on the descriptor), so several threads may read one
// source at once. Owns neither the descriptor nor the bytes: they outlive the source.
#pragma once

#include <cstdint>
#include <span>

namespace sound::decoding {

class ByteSource {
  public:
    explicit ByteSource(std::span<const unsigned char> bytes)
        : bytes_(bytes), size_(static_cast<int64_t>(bytes.size())) {}
    ByteSource(int fd, int64_t size) : fd_(fd), size_(size) {}

    int64_t Size() const noexcept { return size_; }

    // Reads up to count bytes at offset at; fewer at the end, -1 (errno set) on a read error.
    int64_t ReadAt(int64_t at, unsigned char* out, int64_t count) const;

  private:
    std::span<const unsigned char> bytes_;
    int fd_ = -1;
    int64_t size_ = 0;
};

}  // namespace sound::decoding
