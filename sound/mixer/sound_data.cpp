#include "sound/mixer/sound_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "sound/mixer/sndfile_library.h"

namespace sound::mixer {

namespace {

LoadResult Fail(int32_t code, const std::string& name, const std::string& why) {
    return {DeviceResult::Fail(code, name + ": " + why), nullptr};
}

LoadResult TooManyChannels(const std::string& name, int channels) {
    return Fail(DEVICE_TOO_MANY_CHANNELS, name,
                std::to_string(channels) + " channels; only mono and stereo play");
}

// Bytes one frame of the file takes, for the PCM encodings whose size follows from the file's
// length; 0 for compressed ones, whose decoded size does not.
int BytesPerFrame(const SF_INFO& info) {
    int bytesPerSample = 0;
    switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            bytesPerSample = 1;
            break;
        case SF_FORMAT_PCM_16:
            bytesPerSample = 2;
            break;
        case SF_FORMAT_PCM_24:
            bytesPerSample = 3;
            break;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            bytesPerSample = 4;
            break;
        case SF_FORMAT_DOUBLE:
            bytesPerSample = 8;
            break;
        default:
            return 0;
    }
    return bytesPerSample * info.channels;
}

LoadResult Decode(const SndfileLibrary& sf, SNDFILE* file, const SF_INFO& info, int64_t byteSize,
                  const std::string& name) {
    struct Closer {
        const SndfileLibrary& sf;
        SNDFILE* file;
        ~Closer() { sf.Close(file); }
    } closer{sf, file};

    if (info.channels > 2) {
        return TooManyChannels(name, info.channels);
    }
    if (info.channels < 1) {
        return Fail(DEVICE_UNSUPPORTED_FORMAT, name, "no channels");
    }
    if (info.samplerate < DSBFREQUENCY_MIN || info.samplerate > DSBFREQUENCY_MAX) {
        return Fail(
            DEVICE_UNSUPPORTED_FORMAT, name,
            "sample rate " + std::to_string(info.samplerate) + " Hz is outside 100 to 100000 Hz");
    }
    if (info.frames == 0) {
        return Fail(DEVICE_EMPTY_SOUND, name, "the file holds no sound frames");
    }
    // A declared length is only a claim. A PCM file's size bounds it; a compressed file's
    // length is reserved as declared (reserved pages cost nothing until written) and the buffer
    // grows in place should it decode longer.
    int64_t expected = info.frames > 0 ? info.frames : int64_t{1} << 20;
    if (const int bytesPerFrame = BytesPerFrame(info); bytesPerFrame > 0) {
        expected = std::min(expected, byteSize / bytesPerFrame + 1);
        if (expected > kMaxSoundFrames)
            return Fail(DEVICE_OUT_OF_MEMORY, name, "the sound is longer than any we play");
    }
    expected = std::min(expected, kMaxSoundFrames);

    auto sound = std::make_shared<SoundData>();
    sound->sampleRate = info.samplerate;
    sound->sourceChannels = info.channels;
    try {
        const bool stereo = info.channels == 2;
        auto ensure = [&](int64_t frames) {
            const auto size = static_cast<size_t>(2 * (frames + 2 * kSoundPadding));
            if (sound->samples.size() >= size)
                return;
            sound->samples.resize(std::max(size, sound->samples.size() * 3 / 2));
        };
        ensure(expected);
        std::fill_n(sound->samples.begin(), 2 * kSoundPadding, 0.0f);

        // Stereo decodes straight into the room there is; mono, and whatever decodes beyond
        // the expected length, goes through a chunk (mono is spread onto both channels).
        constexpr sf_count_t kChunkFrames = 16384;
        std::vector<float> chunk;
        int64_t total = 0;
        for (;;) {
            const int64_t room =
                static_cast<int64_t>(sound->samples.size() / 2) - 2 * kSoundPadding - total;
            float* at = sound->samples.data() + 2 * (kSoundPadding + total);
            sf_count_t got = 0;
            if (stereo && room > 0) {
                got = sf.ReadfFloat(file, at, room);
            } else {
                chunk.resize(static_cast<size_t>(kChunkFrames * info.channels));
                got = sf.ReadfFloat(file, chunk.data(), kChunkFrames);
                if (got > 0 && total + got <= kMaxSoundFrames) {
                    ensure(total + got);
                    at = sound->samples.data() + 2 * (kSoundPadding + total);
                    for (sf_count_t i = 0; i < got; ++i) {
                        at[2 * i] = chunk[static_cast<size_t>(i * info.channels)];
                        at[2 * i + 1] =
                            chunk[static_cast<size_t>(i * info.channels + info.channels - 1)];
                    }
                }
            }
            if (got <= 0)
                break;
            if (total + got > kMaxSoundFrames) {
                return Fail(DEVICE_OUT_OF_MEMORY, name, "the sound is longer than any we play");
            }
            total += got;
        }
        if (total == 0) {
            return Fail(DEVICE_EMPTY_SOUND, name, "the file holds no sound frames");
        }
        sound->frames = total;
        sound->samples.resize(static_cast<size_t>(2 * (total + 2 * kSoundPadding)));
        std::fill(sound->samples.begin() + 2 * (kSoundPadding + total), sound->samples.end(), 0.0f);
    } catch (const SoundBudgetExceeded&) {
        return Fail(DEVICE_OUT_OF_MEMORY, name,
                    "the loaded sounds would take more than the " +
                        std::to_string(SoundMemoryBudget() >> 20) + " MB this machine allows");
    } catch (const std::bad_alloc&) {
        return Fail(DEVICE_OUT_OF_MEMORY, name, "not enough memory for the sound");
    }
    return {DeviceResult::Ok(), std::move(sound)};
}

LoadResult OpenFailure(const SndfileLibrary& sf, const std::string& name) {
    const int error = sf.Error(nullptr);
    const std::string text = sf.StrError(nullptr);
    // libsndfile's words for more channels than it holds (1024), where the count was not found
    // before it.
    if (text.find("Too many channels") != std::string::npos)
        return Fail(DEVICE_TOO_MANY_CHANNELS, name, text + " Only mono and stereo play.");
    return Fail(error == SF_ERR_SYSTEM ? DEVICE_READ_FAILED : DEVICE_UNSUPPORTED_FORMAT, name,
                text);
}

// ---- What the bytes are, before libsndfile parses anything ---------------------------------

// The bytes of a sound, from a file or from memory, read at any offset.
class Source {
  public:
    explicit Source(std::span<const unsigned char> bytes)
        : bytes_(bytes), size_(static_cast<int64_t>(bytes.size())) {}
    Source(int fd, int64_t size) : fd_(fd), size_(size) {}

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
int DeclaredChannels(const Source& source, int64_t at, bool aiff) {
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

struct Sniffed {
    bool playable = false;  // WAV, RF64, AIFF, FLAC, Ogg or MPEG audio
    bool bareMpeg = false;  // MPEG from the first byte: shown to libsndfile behind kEmptyId3Tag
    int channels = 0;       // as the header declares it; 0 when not read
    int readError = 0;      // errno of a failed read
};

// libsndfile tells the format from the first 12 bytes, skips an ID3v2 tag and looks again; these
// are its tests, in its order where that matters, for the formats we play, so that no other
// parser of libsndfile's ever runs.
Sniffed Sniff(const Source& source) {
    Sniffed sniffed;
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

// The source as libsndfile reads it through its virtual I/O: after a prefix of our own, if any.
struct Stream {
    const Source& source;
    std::span<const unsigned char> prefix;
    sf_count_t position = 0;
    int readError = 0;

    sf_count_t Length() const { return static_cast<sf_count_t>(prefix.size()) + source.Size(); }
};

sf_count_t StreamLength(void* user) {
    return static_cast<Stream*>(user)->Length();
}
sf_count_t StreamSeek(sf_count_t offset, int whence, void* user) {
    auto* stream = static_cast<Stream*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = stream->position;
    if (whence == SEEK_END)
        base = stream->Length();
    stream->position = std::clamp<sf_count_t>(base + offset, 0, stream->Length());
    return stream->position;
}
sf_count_t StreamRead(void* destination, sf_count_t count, void* user) {
    auto* stream = static_cast<Stream*>(user);
    auto* out = static_cast<unsigned char*>(destination);
    const auto prefixSize = static_cast<sf_count_t>(stream->prefix.size());
    sf_count_t done = 0;
    if (stream->position < prefixSize) {
        done = std::min(count, prefixSize - stream->position);
        std::memcpy(out, stream->prefix.data() + stream->position, static_cast<size_t>(done));
    }
    const int64_t got =
        stream->source.ReadAt(stream->position + done - prefixSize, out + done, count - done);
    if (got < 0)
        stream->readError = errno;
    done += std::max<int64_t>(got, 0);
    stream->position += done;
    return done;
}
sf_count_t StreamWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t StreamTell(void* user) {
    return static_cast<Stream*>(user)->position;
}

// libsndfile, or why it cannot be used.
const SndfileLibrary* Library(const std::string& name, LoadResult& failure) {
    std::string error;
    const SndfileLibrary* sf = Sndfile(&error);
    if (sf == nullptr)
        failure = Fail(DEVICE_READ_FAILED, name, "sound files cannot be read here: " + error);
    return sf;
}

LoadResult Load(const Source& source, const std::string& name) {
    const Sniffed sniffed = Sniff(source);
    if (sniffed.readError != 0)
        return Fail(DEVICE_READ_FAILED, name, std::strerror(sniffed.readError));
    if (!sniffed.playable)
        return Fail(DEVICE_UNSUPPORTED_FORMAT, name, "not a WAV, AIFF, FLAC, Ogg or MP3 file");
    // Also past the 1024 channels that libsndfile would refuse as a malformed file.
    if (sniffed.channels > 2)
        return TooManyChannels(name, sniffed.channels);
    LoadResult failure;
    const SndfileLibrary* sf = Library(name, failure);
    if (sf == nullptr)
        return failure;
    SF_VIRTUAL_IO io{StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell};
    Stream stream{source, {}};
    if (sniffed.bareMpeg)
        stream.prefix = kEmptyId3Tag;
    SF_INFO info{};
    SNDFILE* file = sf->OpenVirtual(&io, SFM_READ, &info, &stream);
    if (file == nullptr) {
        return stream.readError != 0
                   ? Fail(DEVICE_READ_FAILED, name, std::strerror(stream.readError))
                   : OpenFailure(*sf, name);
    }
    return Decode(*sf, file, info, source.Size(), name);
}

}  // namespace

LoadResult LoadSoundFile(const std::string& path) {
    // Non-blocking: opening a FIFO named like a sound would otherwise wait for a writer that may
    // never come (reads of regular files do not heed the flag).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        return Fail(
            error == ENOENT || error == ENOTDIR ? DEVICE_FILE_NOT_FOUND : DEVICE_READ_FAILED, path,
            std::strerror(error));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return Fail(DEVICE_READ_FAILED, path, "not a regular file");
    }
    if (status.st_size == 0) {
        return Fail(DEVICE_EMPTY_SOUND, path, "the file is empty");
    }
    return Load(Source(fd, status.st_size), path);
}

LoadResult LoadSoundMemory(std::span<const unsigned char> bytes, const std::string& name) {
    if (bytes.empty()) {
        return Fail(DEVICE_EMPTY_SOUND, name, "the sound is empty");
    }
    return Load(Source(bytes), name);
}

}  // namespace sound::mixer
