#include "sound/decoding/sndfile_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace sound::decoding {

namespace {

sf_count_t StreamLength(void* user) {
    return static_cast<SndfileStream*>(user)->Length();
}
sf_count_t StreamSeek(sf_count_t offset, int whence, void* user) {
    auto* stream = static_cast<SndfileStream*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = stream->position;
    if (whence == SEEK_END)
        base = stream->Length();
    // Offsets come from the file's own fields and may be anything: clamped without overflow.
    const sf_count_t length = stream->Length();
    stream->position = offset > length - base ? length : std::max<sf_count_t>(base + offset, 0);
    return stream->position;
}
// Reads count bytes of the stream at `at` (prefix, then source); fewer at the end, -1 on an error.
sf_count_t ReadStreamAt(const SndfileStream& stream, sf_count_t at, unsigned char* out,
                        sf_count_t count) {
    const auto prefixSize = static_cast<sf_count_t>(stream.prefix.size());
    sf_count_t done = 0;
    if (at < prefixSize) {
        done = std::min(count, prefixSize - at);
        std::memcpy(out, stream.prefix.data() + at, static_cast<size_t>(done));
    }
    const int64_t got = stream.source.ReadAt(at + done - prefixSize, out + done, count - done);
    if (got < 0)
        return -1;
    return done + got;
}

// Turns every "LIST", "INFO" and "adtl" that overlaps out (the bytes at `at`) into "JUNK", also
// one that a read boundary cuts.
void HideLists(const SndfileStream& stream, sf_count_t at, unsigned char* out, sf_count_t count) {
    constexpr const char* kLists[] = {"LIST", "INFO", "adtl"};
    constexpr char kJunk[] = "JUNK";
    unsigned char before[3] = {};
    unsigned char after[3] = {};
    const sf_count_t back = std::min<sf_count_t>(at, 3);
    if (ReadStreamAt(stream, at - back, before, back) != back)
        return;
    const sf_count_t ahead = std::max<sf_count_t>(ReadStreamAt(stream, at + count, after, 3), 0);
    const auto byteAt = [&](sf_count_t i) -> int {  // relative to at
        if (i < 0)
            return i >= -back ? before[back + i] : -1;
        if (i < count)
            return out[i];
        return i - count < ahead ? after[i - count] : -1;
    };
    for (sf_count_t i = -back; i < count; ++i) {
        bool list = false;
        for (const char* name : kLists) {
            bool same = true;
            for (int k = 0; k < 4 && same; ++k)
                same = byteAt(i + k) == static_cast<unsigned char>(name[k]);
            list = list || same;
        }
        if (!list)
            continue;
        for (int k = 0; k < 4; ++k) {
            if (i + k >= 0 && i + k < count)
                out[i + k] = static_cast<unsigned char>(kJunk[k]);
        }
    }
}

sf_count_t StreamRead(void* destination, sf_count_t count, void* user) {
    auto* stream = static_cast<SndfileStream*>(user);
    auto* out = static_cast<unsigned char*>(destination);
    if (count <= 0)
        return 0;
    const sf_count_t got = ReadStreamAt(*stream, stream->position, out, count);
    if (got < 0) {
        stream->readError = errno;
        return 0;
    }
    if (stream->hideLists)
        HideLists(*stream, stream->position, out, got);
    stream->position += got;
    return got;
}
sf_count_t StreamWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t StreamTell(void* user) {
    return static_cast<SndfileStream*>(user)->position;
}

}  // namespace

SF_VIRTUAL_IO SndfileStream::Io() {
    return {StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell};
}

}  // namespace sound::decoding
