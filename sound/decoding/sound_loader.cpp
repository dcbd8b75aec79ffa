#include "sound/decoding/sound_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "sound/decoding/byte_source.h"
#include "sound/decoding/format_sniffer.h"
#include "sound/decoding/sndfile_library.h"
#include "sound/decoding/sndfile_stream.h"

namespace sound::decoding {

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
    // FLAC names the PCM width it decodes to; its size on disk says nothing of its length.
    switch (info.format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_FLAC:
        case SF_FORMAT_OGG:
        case SF_FORMAT_MPEG:
            return 0;
        default:
            break;
    }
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

// NaN and the infinities are no sound: whatever gain they meet they leave NaN or infinity, which
// an output turns into full-scale noise. They become silence.
void ZeroNonFinite(float* samples, int64_t count) noexcept {
    for (int64_t i = 0; i < count; ++i) {
        // False for NaN too; a branchless select the compiler vectorises.
        samples[i] = std::fabs(samples[i]) <= std::numeric_limits<float>::max() ? samples[i] : 0.0f;
    }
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
            // Grown by half at a time, never past the longest sound, so a load's peak stays its
            // own size.
            constexpr auto kLongest =
                static_cast<size_t>(2 * (kMaxSoundFrames + 2 * kSoundPadding));
            sound->samples.resize(
                std::max(size, std::min(sound->samples.size() * 3 / 2, kLongest)));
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
                if (got > 0)
                    ZeroNonFinite(at, 2 * got);
            } else {
                chunk.resize(static_cast<size_t>(kChunkFrames * info.channels));
                got = sf.ReadfFloat(file, chunk.data(), kChunkFrames);
                if (got > 0 && total + got <= kMaxSoundFrames) {
                    ZeroNonFinite(chunk.data(), got * info.channels);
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
    // Its words for a header whose rate, channel count or length no sound has (a rate of 0, or
    // of 4 GHz): an "internal error" to it, a damaged file to the user.
    if (text.find("SF_INFO struct incomplete") != std::string::npos) {
        return Fail(DEVICE_UNSUPPORTED_FORMAT, name,
                    "the file is damaged: its header gives a sample rate, channel count or length "
                    "that no sound has");
    }
    // And for an MP3 whose frames end before its header says (the file exists and is regular:
    // the loader opened it).
    if (text.find("possibly a pipe") != std::string::npos) {
        return Fail(DEVICE_UNSUPPORTED_FORMAT, name,
                    "the file is cut short or damaged: its sound ends before its header says");
    }
    return Fail(error == SF_ERR_SYSTEM ? DEVICE_READ_FAILED : DEVICE_UNSUPPORTED_FORMAT, name,
                text);
}

// libsndfile, or why it cannot be used.
const SndfileLibrary* Library(const std::string& name, LoadResult& failure) {
    std::string error;
    const SndfileLibrary* sf = Sndfile(&error);
    if (sf == nullptr)
        failure = Fail(DEVICE_READ_FAILED, name, "sound files cannot be read here: " + error);
    return sf;
}

LoadResult Load(const ByteSource& source, const std::string& name) {
    const SniffedFormat sniffed = SniffFormat(source);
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
    SF_VIRTUAL_IO io = SndfileStream::Io();
    SndfileStream stream{source,
                         sniffed.bareMpeg ? EmptyId3Tag() : std::span<const unsigned char>{}};
    stream.hideLists = sniffed.riffWave;
    SF_INFO info{};
    SNDFILE* file = sf->OpenVirtual(&io, SFM_READ, &info, &stream);
    stream.hideLists = false;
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
        return Fail(error == ENOENT || error == ENOTDIR ? DEVICE_FILE_NOT_FOUND
                                                        : FileErrorCode(error, DEVICE_READ_FAILED),
                    path, std::strerror(error));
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
    return Load(ByteSource(fd, status.st_size), path);
}

LoadResult LoadSoundMemory(std::span<const unsigned char> bytes, const std::string& name) {
    if (bytes.empty()) {
        return Fail(DEVICE_EMPTY_SOUND, name, "the sound is empty");
    }
    return Load(ByteSource(bytes), name);
}

}  // namespace sound::decoding
