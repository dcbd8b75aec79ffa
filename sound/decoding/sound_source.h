// What the bytes of a sound are, before libsndfile parses anything, and the bytes as libsndfile
// then reads them. libsndfile tells a format by its own guesses and runs the parser it picks, so
// the formats we play are recognised here first and nothing else reaches it: guided fuzzing found
// undefined behaviour in parsers of formats we never meant to play.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include <unistd.h>

namespace sound::decoding {

// The bytes of a sound, from a file or from memory, read at any offset.
class SoundSource {
  public:
    explicit SoundSource(std::span<const unsigned char> bytes)
        : bytes_(bytes), size_(static_cast<int64_t>(bytes.size())) {}
    SoundSource(int fd, int64_t size) : fd_(fd), size_(size) {}

    int64_t Size() const noexcept { return size_; }

    // Reads up to count bytes at offset at; fewer at the end, -1 (errno set) on a read error.
    int64_t ReadAt(int64_t at, unsigned char* out, int64_t count) const {
        if (at < 0 || at >= size_ || count <= 0)
            return 0;
        count = std::min(count, size_ - at);
        if (fd_ < 0) {
            std::memcpy(out, bytes_.data() + at, static_cast<size_t>(count));
            return count;
        }
        int64_t done = 0;
        while (done < count) {
            const ssize_t n =
                ::pread(fd_, out + done, static_cast<size_t>(count - done), at + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            done += n;
        }
        return done;
    }

  private:
    std::span<const unsigned char> bytes_;
    int fd_ = -1;
    int64_t size_ = 0;
};

struct SniffedFormat {
    bool playable = false;  // WAV, RF64, AIFF, FLAC, Ogg or MPEG audio
    bool bareMpeg = false;  // MPEG from the first byte: shown to libsndfile behind kEmptyId3Tag
    bool riffWave = false;  // WAV or RF64: its header is shown to libsndfile with no LIST chunk
    int channels = 0;       // as the header declares it; 0 when not read
    int readError = 0;      // errno of a failed read
};

// Which of the formats we play the bytes hold, if any, and their declared channels.
SniffedFormat SniffFormat(const SoundSource& source);

// The source as libsndfile reads it through its virtual I/O: after a prefix of our own, if any.
struct SoundStream {
    const SoundSource& source;
    std::span<const unsigned char> prefix;
    sf_count_t position = 0;
    int readError = 0;  // errno of a failed read
    // While libsndfile parses a WAV or RF64 header: every LIST chunk, and every INFO or adtl
    // chunk (which it parses the same way), reads as a JUNK chunk of the same size. libsndfile
    // 1.2's parser of the chunks inside them can loop for ever on a malformed one (a few dozen
    // bytes suffice), and we use none of the metadata they hold; JUNK is skipped by its size.
    // Off for the sound data, which is never changed.
    bool hideLists = false;

    sf_count_t Length() const { return static_cast<sf_count_t>(prefix.size()) + source.Size(); }
    // The functions libsndfile calls, with a SoundStream* as their user data.
    static SF_VIRTUAL_IO Io();
    // The prefix for MPEG that starts at the first byte (see SniffedFormat::bareMpeg).
    static std::span<const unsigned char> EmptyId3Tag();
};

}  // namespace sound::decoding
