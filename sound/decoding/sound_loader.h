// Where a sound file becomes samples: its bytes are sniffed (format_sniffer.h), handed to
// libsndfile (sndfile_stream.h) and decoded into a SoundData. Stereo files decode straight into
// the sound; mono is spread onto both channels. A float file's NaN or infinity is decoded as 0
// (silence), since no gain can bring it back to a sound and an output plays it as full-scale
// noise.
//
// Threads: any, and several loads may run at once, each with memory of its own (held together to
// the budget, sample_buffer.h); only the detail of a failed open is shared: libsndfile keeps it in
// one place for the whole process, so two opens that fail at once may give each other's words.
// The device loads on the window's thread, or on a thread of its own while the window pumps
// (direct_x.h). The result owns the sound; nothing of the file or the bytes is kept.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "sound/decoding/sound_data.h"
#include "sound/device.h"

namespace sound::decoding {

struct LoadResult {
    DeviceResult result;
    std::shared_ptr<const SoundData> sound;
};

// Reads WAV (every PCM width and float, WAVE_FORMAT_EXTENSIBLE, RF64), AIFF and AIFC, FLAC, Ogg
// (Vorbis, Opus) and MPEG audio (MP3), through libsndfile. Any other bytes are refused as
// unsupported from their first bytes, before libsndfile parses anything: its parsers of other
// formats never run. Fails with DEVICE_FILE_NOT_FOUND, DEVICE_READ_FAILED, DEVICE_TOO_MANY_FILES
// (no descriptor left to open it), DEVICE_EMPTY_SOUND,
// DEVICE_UNSUPPORTED_FORMAT, DEVICE_TOO_MANY_CHANNELS (any count above 2) or DEVICE_OUT_OF_MEMORY,
// with libsndfile's own words in the detail where it has them. A sound longer than
// kMaxSoundFrames fails with DEVICE_OUT_OF_MEMORY: before anything is allocated when the file's
// size tells its length (PCM), else as soon as the decoding passes it. The memory a load takes
// at its peak is the decoded sound's and a few hundred kilobytes more; past the budget it fails
// with DEVICE_OUT_OF_MEMORY.
LoadResult LoadSoundFile(const std::string& path);

// The same from bytes in memory (built-in sounds); name is used in messages.
LoadResult LoadSoundMemory(std::span<const unsigned char> bytes, const std::string& name);

}  // namespace sound::decoding
