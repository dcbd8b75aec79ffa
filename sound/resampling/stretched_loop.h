// The interpolating loop through the stretched kernel (exact_kernel.h), its taps computed per
// frame: the sound itself above step 1 before its step has a table. Audio thread only; always
// inlined into the entries of render_entries.cpp, one per instruction set.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sound/decoding/sound_data.h"
#include "sound/resampling/exact_kernel.h"
#include "sound/resampling/frame_access.h"
#include "sound/resampling/playhead.h"

namespace sound::resampling::render {

// Faster than the device's rate, the sound itself through the stretched kernel for the step
// kernelFrequency / rate (exact_kernel.h), its taps computed as each frame plays. Returns as
// RenderFrames does.
[[gnu::always_inline]] inline bool StretchedFrames(const decoding::SoundData& sound, Playhead& s,
                                                   const StretchedKernel& kernel,
                                                   int64_t kernelFrequency,
                                                   const float (&gains)[2 * kMixChunkFrames],
                                                   float* out, int frames, int64_t rate) noexcept {
    const float* data = sound.Frames();
    const int64_t length = sound.frames;
    double stretch = static_cast<double>(kernelFrequency) / static_cast<double>(rate);
    int half = static_cast<int>(std::ceil(kernel.halfLength * stretch));
    if (2 * half > StretchedKernel::kMaxTaps) {
        half = StretchedKernel::kMaxTaps / 2;
        stretch = half / kernel.halfLength;
    }
    // Rounded up to whole groups of eight: the taps past the kernel's end weigh nothing.
    const int taps = (2 * half + 7) / 8 * 8;
    const int leading = half - 1;
    // Table entries per sound frame, and the play point's place, in 32.32 fixed point: a float
    // would lose the fraction between entries this far from the centre.
    const double entriesPerFrame = StretchedKernel::kOversampling / stretch;
    const auto entryStep = static_cast<int64_t>(std::llround(entriesPerFrame * 4294967296.0));
    const double entriesPerFraction = entriesPerFrame / static_cast<double>(rate);
    const float* table = kernel.table.data();
    const int64_t wholeStep = s.frequency / rate;
    const int64_t partStep = s.frequency % rate;
    int64_t position = s.position, fraction = s.fraction;
    float envelope = s.envelope;
    const float envelopeStep = s.envelopeStep;
    int32_t envelopeLeft = s.envelopeLeft;
    const bool looping = s.looping;
    float window[2 * StretchedKernel::kMaxTaps];
    for (int i = 0; i < frames; ++i) {
        if (position >= length) {
            if (!looping) {
                s.position = position;
                s.fraction = fraction;
                s.envelope = envelope;
                s.envelopeLeft = envelopeLeft;
                return false;
            }
            position %= length;
        }
        const float* x = TapFrames(data, length, looping, position - leading, taps, window);
        // Tap k lies k - leading - fraction frames from the play point. The weights first, each
        // on its own (no chain from one to the next), then their sum with the frames, eight
        // taps at a time as RenderFrames does.
        const double start = kernel.centre - leading * entriesPerFrame -
                             static_cast<double>(fraction) * entriesPerFraction;
        const auto firstEntry = static_cast<int64_t>(std::llround(start * 4294967296.0));
        float weights[StretchedKernel::kMaxTaps];
        float weightSum = 0.0f;
        for (int k = 0; k < taps; ++k) {
            const int64_t entry = firstEntry + k * entryStep;
            const auto index = static_cast<size_t>(entry >> 32);
            const float part =
                static_cast<float>(static_cast<uint32_t>(entry) >> 8) * (1.0f / 16777216.0f);
            const float w = table[index] + part * (table[index + 1] - table[index]);
            weights[k] = w;
            weightSum += w;
        }
        Float8 low{}, high{};
        for (int k = 0; k < taps; k += 8) {
            const Float8 w = Load8(weights + k);
            low += __builtin_shufflevector(w, w, 0, 0, 1, 1, 2, 2, 3, 3) * Load8(x + 2 * k);
            high += __builtin_shufflevector(w, w, 4, 4, 5, 5, 6, 6, 7, 7) * Load8(x + 2 * k + 8);
        }
        const Float8 both = low + high;
        const float left = both[0] + both[2] + both[4] + both[6];
        const float right = both[1] + both[3] + both[5] + both[7];

        const float scale = envelope / weightSum;
        out[2 * i] += left * scale * gains[2 * i];
        out[2 * i + 1] += right * scale * gains[2 * i + 1];
        if (envelopeLeft > 0) [[unlikely]] {
            envelope += envelopeStep;
            if (--envelopeLeft == 0) {
                envelope = envelopeStep > 0.0f ? 1.0f : 0.0f;
                if (envelope == 0.0f) {
                    s.position = position;
                    s.fraction = fraction;
                    s.envelope = envelope;
                    s.envelopeLeft = envelopeLeft;
                    return false;  // a tail that has faded out
                }
            }
        }
        fraction += partStep;
        if (fraction >= rate) {
            fraction -= rate;
            ++position;
        }
        position += wholeStep;
    }
    s.position = position;
    s.fraction = fraction;
    s.envelope = envelope;
    s.envelopeLeft = envelopeLeft;
    return true;
}

}  // namespace sound::resampling::render
