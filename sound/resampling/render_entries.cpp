#include "sound/resampling/render_entries.h"

#include <algorithm>
#include <cstdint>

#include "sound/resampling/stretched_loop.h"
#include "sound/resampling/tabulated_loop.h"

namespace sound::resampling {

template <Interpolation kMode>
bool BaselineFrames(const decoding::SoundData& sound, Playhead& s, const SincKernel& kernel,
                    const ChunkGains& gains, float* out, int frames, int64_t rate) noexcept {
    return render::RenderFrames<kMode, false>(sound, s, kernel, gains, out, frames, rate);
}
[[gnu::target("avx2,fma")]] bool WideBandLimitedFrames(const decoding::SoundData& sound,
                                                       Playhead& s, const SincKernel& kernel,
                                                       const ChunkGains& gains, float* out,
                                                       int frames, int64_t rate) noexcept {
    return render::RenderFrames<Interpolation::BandLimited, true>(sound, s, kernel, gains, out,
                                                                  frames, rate);
}
[[gnu::target("avx2,fma")]] bool WideCubicFrames(const decoding::SoundData& sound, Playhead& s,
                                                 const SincKernel& kernel, const ChunkGains& gains,
                                                 float* out, int frames, int64_t rate) noexcept {
    return render::RenderFrames<Interpolation::Cubic, true>(sound, s, kernel, gains, out, frames,
                                                            rate);
}
template bool BaselineFrames<Interpolation::Cubic>(const decoding::SoundData&, Playhead&,
                                                   const SincKernel&, const ChunkGains&, float*,
                                                   int, int64_t) noexcept;
template bool BaselineFrames<Interpolation::BandLimited>(const decoding::SoundData&, Playhead&,
                                                         const SincKernel&, const ChunkGains&,
                                                         float*, int, int64_t) noexcept;
bool BaselineStretched(const decoding::SoundData& sound, Playhead& s, const StretchedKernel& kernel,
                       int64_t kernelFrequency, const ChunkGains& gains, float* out, int frames,
                       int64_t rate) noexcept {
    return render::StretchedFrames(sound, s, kernel, kernelFrequency, gains, out, frames, rate);
}
[[gnu::target("avx2,fma")]] bool WideStretched(const decoding::SoundData& sound, Playhead& s,
                                               const StretchedKernel& kernel,
                                               int64_t kernelFrequency, const ChunkGains& gains,
                                               float* out, int frames, int64_t rate) noexcept {
    return render::StretchedFrames(sound, s, kernel, kernelFrequency, gains, out, frames, rate);
}

// Step 1 on the sample grid: nothing to interpolate, so the sound's own frames, exactly. Runs
// between the sound's end and the envelope's changes are a plain multiply-add the compiler
// vectorises; a ramp goes frame by frame.
bool CopyFrames(const decoding::SoundData& sound, Playhead& s,
                const float (&gains)[2 * kMixChunkFrames], float* out, int frames) noexcept {
    const float* data = sound.Frames();
    const int64_t length = sound.frames;
    // Work on locals: stores to out could otherwise alias the playhead's fields.
    int64_t position = s.position;
    float envelope = s.envelope;
    const float envelopeStep = s.envelopeStep;
    int32_t envelopeLeft = s.envelopeLeft;
    const bool looping = s.looping;
    auto save = [&](bool result) {
        s.position = position;
        s.envelope = envelope;
        s.envelopeLeft = envelopeLeft;
        return result;
    };
    for (int i = 0; i < frames;) {
        if (position >= length) {
            if (!looping)
                return save(false);
            position %= length;
        }
        const int run = static_cast<int>(std::min<int64_t>(frames - i, length - position));
        if (envelopeLeft == 0) {
            const float* from = data + 2 * position;
            const float* gain = gains + 2 * i;
            float* to = out + 2 * i;
            for (int k = 0; k < 2 * run; ++k)
                to[k] += from[k] * (gain[k] * envelope);
            i += run;
            position += run;
            continue;
        }
        for (const int rampEnd = i + std::min(run, envelopeLeft); i < rampEnd; ++i, ++position) {
            out[2 * i] += data[2 * position] * (gains[2 * i] * envelope);
            out[2 * i + 1] += data[2 * position + 1] * (gains[2 * i + 1] * envelope);
            envelope += envelopeStep;
            if (--envelopeLeft == 0) {
                envelope = envelopeStep > 0.0f ? 1.0f : 0.0f;
                if (envelope == 0.0f)
                    return save(false);  // a tail that has faded out
            }
        }
    }
    return save(true);
}

}  // namespace sound::resampling
