// libFuzzer target: loading a sound from arbitrary bytes, through libsndfile's virtual I/O into
// our conversion. Whatever the bytes, loading either fails with a code or gives a sound that
// keeps the layout the mixer relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sound/decoding/sound_data.h"
#include "sound/decoding/sound_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sound::decoding;
    const LoadResult loaded = LoadSoundMemory({data, size}, "fuzz input");
    if (loaded.result.Failed() != (loaded.sound == nullptr))
        std::abort();
    if (const SoundData* sound = loaded.sound.get()) {
        const bool sane =
            sound->frames > 0 && sound->frames <= kMaxSoundFrames &&
            (sound->sourceChannels == 1 || sound->sourceChannels == 2) &&
            sound->sampleRate >= 100 && sound->sampleRate <= 100000 &&
            sound->samples.size() == static_cast<size_t>(2 * (sound->frames + 2 * kSoundPadding)) &&
            sound->Sample(-1, 0) == 0.0f && sound->Sample(sound->frames, 1) == 0.0f;
        if (!sane)
            std::abort();
    }
    return 0;
}
