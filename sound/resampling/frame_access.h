// What the interpolating loops share: SSE- and AVX-wide vectors of frames, their loads, and the
// frames a kernel's taps read, wrapped at a loop point. Audio thread only; always inlined, so
// that each loop's entry is compiled for its own instruction set (render_entries.cpp).
#pragma once

#include <cstdint>
#include <cstring>

namespace sound::resampling::render {

// Four floats: two interleaved stereo frames. SSE-wide, so it maps onto registers everywhere.
typedef float Float4 __attribute__((vector_size(16)));

// Eight floats: four frames, AVX-wide (two SSE registers on the baseline build).
typedef float Float8 __attribute__((vector_size(32)));

// Always inlined: no call passes an AVX vector across the baseline ABI.
[[gnu::always_inline]] inline Float8 Load8(const float* p) noexcept {
    Float8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline Float4 Load4(const float* p) noexcept {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Reads frame `at` of a looping sound, wrapping around its ends.
inline int64_t Wrap(int64_t at, int64_t length) noexcept {
    at %= length;
    return at < 0 ? at + length : at;
}

// The interleaved frames `taps` taps read from frame `first` on: the sound's own, or, where they
// reach across the loop point (or, never in practice, past the padding), gathered into window.
[[gnu::always_inline]] inline const float* TapFrames(const float* data, int64_t length,
                                                     bool looping, int64_t first, int taps,
                                                     float* window) noexcept {
    const bool inside = looping ? (first >= 0 && first + taps <= length)
                                : (first >= -decoding::kSoundPadding &&
                                   first + taps <= length + decoding::kSoundPadding);
    if (inside) [[likely]]
        return data + 2 * first;
    for (int k = 0; k < taps; ++k) {
        const int64_t at = looping ? Wrap(first + k, length) : first + k;
        const bool valid = at >= -decoding::kSoundPadding && at < length + decoding::kSoundPadding;
        window[2 * k] = valid ? data[2 * at] : 0.0f;
        window[2 * k + 1] = valid ? data[2 * at + 1] : 0.0f;
    }
    return window;
}

}  // namespace sound::resampling::render
