// The interpolating loop through a tabulated kernel (band-limited) or cubic weights: how a
// playhead becomes samples at a step. Audio thread only: no allocation, no lock, no throw. Always
// inlined into the entries of render_entries.cpp, one per instruction set.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "sound/decoding/sound_data.h"
#include "sound/resampling/frame_access.h"
#include "sound/resampling/interpolation.h"
#include "sound/resampling/playhead.h"
#include "sound/resampling/sinc_kernel.h"

namespace sound::resampling::render {

// Catmull-Rom weights of the four frames around t: w = ((A t + B) t + C) t + D.
constexpr Float4 kCubicA = {-0.5f, 1.5f, -1.5f, 0.5f};
constexpr Float4 kCubicB = {1.0f, -2.5f, 2.0f, -0.5f};
constexpr Float4 kCubicC = {-0.5f, 0.0f, 0.5f, 0.0f};
constexpr Float4 kCubicD = {0.0f, 1.0f, 0.0f, 0.0f};

// Adds `frames` frames of one playhead into out. Returns false when a non-looping one has run
// off its end, or a fading tail has faded out.
// kWide: compiled for AVX2 and FMA.
template <Interpolation kMode, bool kWide>
[[gnu::always_inline]] inline bool RenderFrames(const decoding::SoundData& sound, Playhead& s,
                                                const SincKernel& kernel,
                                                const float (&gains)[2 * kMixChunkFrames],
                                                float* out, int frames, int64_t rate) noexcept {
    const float* data = sound.Frames();
    const int64_t length = sound.frames;
    const int taps = kMode == Interpolation::BandLimited ? kernel.taps : 4;
    const int leading = kMode == Interpolation::BandLimited ? kernel.leading : 1;
    const int64_t wholeStep = s.frequency / rate;
    const int64_t partStep = s.frequency % rate;
    const int phases = kMode == Interpolation::BandLimited ? kernel.phases : 1;
    const float phaseScale = static_cast<float>(phases) / static_cast<float>(rate);
    const float fractionScale = 1.0f / static_cast<float>(rate);
    // Work on locals: stores to out could otherwise alias the playhead's float fields.
    int64_t position = s.position, fraction = s.fraction;
    float envelope = s.envelope;
    const float envelopeStep = s.envelopeStep;
    int32_t envelopeLeft = s.envelopeLeft;
    const bool looping = s.looping;
    auto save = [&](bool result) {
        s.position = position;
        s.fraction = fraction;
        s.envelope = envelope;
        s.envelopeLeft = envelopeLeft;
        return result;
    };

    // The kernel applied at x (interleaved frames from the first tap on): lanes 0+2 are the
    // left sample, 1+3 the right.
    auto interpolate = [&](const float* x, int64_t at) __attribute__((always_inline)) {
        Float4 sum{}, more{};
        if constexpr (kMode == Interpolation::BandLimited) {
            const float phase = static_cast<float>(at) * phaseScale;
            const int p = std::min(static_cast<int>(phase), phases - 1);
            const Float8 f = Float8{} + (phase - static_cast<float>(p));
            const float* c = kernel.coefficients.data() + static_cast<size_t>(p * taps);
            const float* d = c + taps;  // the next phase's row
            Float8 low{}, high{};
            for (int k = 0; k < taps; k += 8) {  // taps are a multiple of 8
                // Eight weights (stored in the order SincKernel gives), each spread over the two
                // channels of its frame.
                const Float8 here = Load8(c + k);
                const Float8 w = here + f * (Load8(d + k) - here);
                low += __builtin_shufflevector(w, w, 0, 0, 1, 1, 4, 4, 5, 5) * Load8(x + 2 * k);
                high +=
                    __builtin_shufflevector(w, w, 2, 2, 3, 3, 6, 6, 7, 7) * Load8(x + 2 * k + 8);
            }
            const Float8 both = low + high;
            sum = __builtin_shufflevector(both, both, 0, 1, 2, 3);
            more = __builtin_shufflevector(both, both, 4, 5, 6, 7);
        } else {
            const Float4 t = Float4{} + static_cast<float>(at) * fractionScale;
            const Float4 w = ((kCubicA * t + kCubicB) * t + kCubicC) * t + kCubicD;
            // Each weight spread over the two channels of its frame.
            sum = __builtin_shufflevector(w, w, 0, 0, 1, 1) * Load4(x);
            more = __builtin_shufflevector(w, w, 2, 2, 3, 3) * Load4(x + 4);
        }
        return sum + more;
    };
    // Two frames' kernels in one pass over the taps: twice the independent sums in flight.
    auto interpolatePair = [&](const float* xa, int64_t atA, const float* xb, int64_t atB,
                               Float4& a, Float4& b) __attribute__((always_inline)) {
        const float phaseA = static_cast<float>(atA) * phaseScale;
        const float phaseB = static_cast<float>(atB) * phaseScale;
        const int pa = std::min(static_cast<int>(phaseA), phases - 1);
        const int pb = std::min(static_cast<int>(phaseB), phases - 1);
        const Float8 fa = Float8{} + (phaseA - static_cast<float>(pa));
        const Float8 fb = Float8{} + (phaseB - static_cast<float>(pb));
        const float* ca = kernel.coefficients.data() + static_cast<size_t>(pa * taps);
        const float* cb = kernel.coefficients.data() + static_cast<size_t>(pb * taps);
        // Eight taps of both frames into four of the sums.
        auto eight = [&](int k, Float8& lowA, Float8& highA, Float8& lowB, Float8& highB)
            __attribute__((always_inline)) {
            const Float8 hereA = Load8(ca + k), hereB = Load8(cb + k);
            const Float8 wa = hereA + fa * (Load8(ca + taps + k) - hereA);
            const Float8 wb = hereB + fb * (Load8(cb + taps + k) - hereB);
            lowA += __builtin_shufflevector(wa, wa, 0, 0, 1, 1, 4, 4, 5, 5) * Load8(xa + 2 * k);
            highA +=
                __builtin_shufflevector(wa, wa, 2, 2, 3, 3, 6, 6, 7, 7) * Load8(xa + 2 * k + 8);
            lowB += __builtin_shufflevector(wb, wb, 0, 0, 1, 1, 4, 4, 5, 5) * Load8(xb + 2 * k);
            highB +=
                __builtin_shufflevector(wb, wb, 2, 2, 3, 3, 6, 6, 7, 7) * Load8(xb + 2 * k + 8);
        };
        // With AVX, eight sums, not four: each waits for its last multiply-add, which takes
        // longer than issuing the next four. (On the baseline build each sum takes two of the
        // sixteen SSE registers, and eight would spill.)
        Float8 sums[8] = {};
        int k = 0;
        if constexpr (kWide) {
            for (; k + 16 <= taps; k += 16) {
                eight(k, sums[0], sums[1], sums[2], sums[3]);
                eight(k + 8, sums[4], sums[5], sums[6], sums[7]);
            }
        }
        for (; k < taps; k += 8)
            eight(k, sums[0], sums[1], sums[2], sums[3]);
        const Float8 lowA = sums[0] + sums[4], highA = sums[1] + sums[5];
        const Float8 lowB = sums[2] + sums[6], highB = sums[3] + sums[7];
        const Float8 bothA = lowA + highA, bothB = lowB + highB;
        a = __builtin_shufflevector(bothA, bothA, 0, 1, 2, 3) +
            __builtin_shufflevector(bothA, bothA, 4, 5, 6, 7);
        b = __builtin_shufflevector(bothB, bothB, 0, 1, 2, 3) +
            __builtin_shufflevector(bothB, bothB, 4, 5, 6, 7);
    };
    // Branch-free: the carry follows the ratio's pattern, which a predictor cannot learn.
    auto advance = [&]() __attribute__((always_inline)) {
        fraction += partStep;
        const int64_t carry = fraction >= rate;
        fraction -= carry * rate;
        position += wholeStep + carry;
    };

    // Fast path: no ramp running, and every frame of the block reads well inside the sound.
    const int64_t reach = position + (fraction + int64_t{frames} * s.frequency) / rate + 1;
    if (envelopeLeft == 0 && position - leading >= 0 && reach - leading + taps <= length) {
        // Two frames at a time: their left and right sums fold into one vector of out.
        int i = 0;
        for (; i + 1 < frames; i += 2) {
            Float4 a, b;
            if constexpr (kMode == Interpolation::BandLimited) {
                const float* xa = data + 2 * (position - leading);
                const int64_t fractionA = fraction;
                advance();
                interpolatePair(xa, fractionA, data + 2 * (position - leading), fraction, a, b);
                advance();
            } else {
                a = interpolate(data + 2 * (position - leading), fraction);
                advance();
                b = interpolate(data + 2 * (position - leading), fraction);
                advance();
            }
            const Float4 pair = __builtin_shufflevector(a, b, 0, 1, 4, 5) +
                                __builtin_shufflevector(a, b, 2, 3, 6, 7);
            const Float4 mixed = Load4(out + 2 * i) + pair * Load4(gains + 2 * i) * envelope;
            std::memcpy(out + 2 * i, &mixed, sizeof mixed);
        }
        for (; i < frames; ++i) {
            const Float4 sum = interpolate(data + 2 * (position - leading), fraction);
            out[2 * i] += (sum[0] + sum[2]) * (gains[2 * i] * envelope);
            out[2 * i + 1] += (sum[1] + sum[3]) * (gains[2 * i + 1] * envelope);
            advance();
        }
        return save(true);
    }

    float window[2 * StretchedKernel::kMaxTaps];  // the longest kernel's taps
    for (int i = 0; i < frames; ++i) {
        if (position >= length) {
            if (!looping)
                return save(false);
            position %= length;
        }
        const float* x = TapFrames(data, length, looping, position - leading, taps, window);
        const Float4 sum = interpolate(x, fraction);
        const float l = sum[0] + sum[2];
        const float r = sum[1] + sum[3];
        out[2 * i] += l * gains[2 * i] * envelope;
        out[2 * i + 1] += r * gains[2 * i + 1] * envelope;

        if (envelopeLeft > 0) [[unlikely]] {
            envelope += envelopeStep;
            if (--envelopeLeft == 0) {
                envelope = envelopeStep > 0.0f ? 1.0f : 0.0f;
                if (envelope == 0.0f)
                    return save(false);  // a tail that has faded out
            }
        }
        advance();
    }
    return save(true);
}

}  // namespace sound::resampling::render
