#include "sound/resampling/render_entries.h"

#include "sound/resampling/interpolation_loops.h"

namespace sound::resampling {

template <Interpolation kMode>
bool BaselineFrames(const decoding::SoundData& sound, Playhead& s, const SincKernel& kernel,
                    const ChunkGains& gains, float* out, int frames, int64_t rate) noexcept {
    return render::RenderFrames<kMode, false>(sound, s, kernel, gains, out, frames, rate);
}
template <Interpolation kMode>
[[gnu::target("avx2,fma")]] bool WideFrames(const decoding::SoundData& sound, Playhead& s,
                                            const SincKernel& kernel, const ChunkGains& gains,
                                            float* out, int frames, int64_t rate) noexcept {
    return render::RenderFrames<kMode, true>(sound, s, kernel, gains, out, frames, rate);
}
template bool BaselineFrames<Interpolation::Cubic>(const decoding::SoundData&, Playhead&,
                                                   const SincKernel&, const ChunkGains&, float*,
                                                   int, int64_t) noexcept;
template bool BaselineFrames<Interpolation::BandLimited>(const decoding::SoundData&, Playhead&,
                                                         const SincKernel&, const ChunkGains&,
                                                         float*, int, int64_t) noexcept;
template bool WideFrames<Interpolation::Cubic>(const decoding::SoundData&, Playhead&,
                                               const SincKernel&, const ChunkGains&, float*, int,
                                               int64_t) noexcept;
template bool WideFrames<Interpolation::BandLimited>(const decoding::SoundData&, Playhead&,
                                                     const SincKernel&, const ChunkGains&, float*,
                                                     int, int64_t) noexcept;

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

bool CopyFrames(const decoding::SoundData& sound, Playhead& s, const ChunkGains& gains, float* out,
                int frames) noexcept {
    return render::CopyFrames(sound, s, gains, out, frames);
}

}  // namespace sound::resampling
