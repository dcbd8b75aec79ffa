#include "sound/decoding/format_sniffer.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace sound::decoding {

namespace {

bool Is(const unsigned char* bytes, const char (&id)[5]) {
    return std::memcmp(bytes, id, 4) == 0;
}
uint32_t BigEndian32(const unsigned char* b) {
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}
uint32_t LittleEndian32(const unsigned char* b) {
    return uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
}

// The channel count that a WAV or RF64 file's 'fmt ' chunk, or an AIFF file's 'COMM' chunk,
// declares, from the chunks after the 12-byte header at `at` (each padded to an even size); 0
// when it is not found within 256 chunks, or before a WAV's sound data, which libsndfile wants
// after the format.
int DeclaredChannels(const ByteSource& source, int64_t at, bool aiff) {
    int64_t chunk = at + 12;
    for (int i = 0; i < 256; ++i) {
        unsigned char head[12];  // id, size, and the first 4 bytes of the chunk
        if (source.ReadAt(chunk, head, sizeof head) < static_cast<int64_t>(sizeof head))
            return 0;
        if (aiff && Is(head, "COMM"))
            return static_cast<int16_t>(head[8] << 8 | head[9]);  // AIFF's count is signed
        if (!aiff && Is(head, "fmt "))
            return head[10] | head[11] << 8;
        if (!aiff && Is(head, "data"))
            return 0;
        const uint32_t size = aiff ? BigEndian32(head + 4) : LittleEndian32(head + 4);
        chunk += 8 + int64_t{size} + (size & 1);
    }
    return 0;
}

// An MPEG audio frame header as libsndfile takes one: frame sync, and no reserved version,
// layer, bit rate or sample rate.
bool IsMpegFrame(const unsigned char* b) {
    return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && (b[1] & 0x18) != 0x08 && (b[1] & 0x06) != 0 &&
           (b[2] & 0xF0) != 0xF0 && (b[2] & 0x0C) != 0x0C;
}

// libsndfile looks for MPEG frames only after every other format, and just before that it takes
// a file of the working folder ("._", ".AppleDouble/") as a Mac resource fork and parses it as
// Sound Designer II. Straight after an ID3v2 tag it looks for MPEG frames first, so MPEG that
// starts at the first byte is shown to it behind this empty tag (ID3v2.4 with ten bytes of
// padding, since a tag of under two bytes misleads it), which the MPEG decoder skips as it skips
// any other.
constexpr unsigned char kEmptyId3Tag[20] = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 10};

}  // namespace

// libsndfile tells the format from the first 12 bytes, skips an ID3v2 tag and looks again; these
// are its tests, in its order where that matters, for the formats we play, so that no other
// parser of libsndfile's ever runs.
SniffedFormat SniffFormat(const ByteSource& source) {
    SniffedFormat sniffed;
    int64_t at = 0;
    for (int tags = 0; tags < 8; ++tags) {  // at most 7 ID3 tags in a row
        unsigned char head[12];
        const int64_t got = source.ReadAt(at, head, sizeof head);
        if (got < 0)
            sniffed.readError = errno;
        if (got < static_cast<int64_t>(sizeof head))
            return sniffed;
        if ((Is(head, "RIFF") || Is(head, "RF64")) && Is(head + 8, "WAVE")) {
            sniffed.playable = true;
            sniffed.riffWave = true;
            sniffed.channels = DeclaredChannels(source, at, false);
            return sniffed;
        }
        if (Is(head, "FORM") && (Is(head + 8, "AIFF") || Is(head + 8, "AIFC"))) {
            sniffed.playable = true;
            sniffed.channels = DeclaredChannels(source, at, true);
            return sniffed;
        }
        if (Is(head, "OggS")) {
            sniffed.playable = true;
            return sniffed;
        }
        // Before FLAC, ID3 and MPEG, libsndfile takes a file as HTK when bytes 8 to 11 are
        // 0, 2, 0, 0 and the length it sees is twice the first (big-endian) word plus 12.
        const bool bareMpeg = at == 0 && IsMpegFrame(head);
        const int64_t seenLength =
            source.Size() + (bareMpeg ? static_cast<int64_t>(sizeof kEmptyId3Tag) : 0);
        if (head[8] == 0 && head[9] == 2 && head[10] == 0 && head[11] == 0 &&
            2 * int64_t{BigEndian32(head)} + 12 == seenLength)
            return sniffed;
        if (Is(head, "fLaC")) {
            sniffed.playable = true;
            return sniffed;
        }
        if (head[0] == 'I' && head[1] == 'D' && head[2] == '3' && head[3] >= 2 && head[3] <= 4) {
            // After a size of 0 or 1 libsndfile looks at byte 12 on, not after the tag. It skips
            // no tag that reaches the end.
            const int64_t size = (head[6] & 0x7F) << 21 | (head[7] & 0x7F) << 14 |
                                 (head[8] & 0x7F) << 7 | (head[9] & 0x7F);
            if (size < 2 || at + 10 + size >= source.Size())
                return sniffed;
            at += 10 + size;
            continue;
        }
        sniffed.playable = IsMpegFrame(head);
        sniffed.bareMpeg = bareMpeg;
        return sniffed;
    }
    return sniffed;
}

std::span<const unsigned char> EmptyId3Tag() {
    return kEmptyId3Tag;
}

}  // namespace sound::decoding
