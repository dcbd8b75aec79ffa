// The mixer's audio side: each period, every sounding voice's streams through the interpolating
// loops of the source and kernel its step calls for (docs/resampling.md).
#include <algorithm>
#include <cstring>

#include "sound/mixing/mixer.h"
#include "sound/resampling/rate_copy.h"
#include "sound/resampling/render_entries.h"

namespace sound::mixing {

namespace {

// What cubic rendering is handed for a kernel. Built when the program loads, not on the audio
// thread at its first cubic render.
const resampling::SincKernel kNoKernel;

// Stands for the stretched kernel where a stream's kernels are compared (it has no table of its
// own).
const resampling::SincKernel kStretching;

}  // namespace

void Mixer::Render(float* out, int frames) noexcept {
    reader_.Enter();
    readTick_ = resampling::CopyClockTick();
    ApplyCommands();
    std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    for (int i = soundingCount_ - 1; i >= 0; --i) {
        Voice& voice = *sounding_[static_cast<size_t>(i)];
        RenderVoice(voice, out, frames);
        if (!voice.main.active && !voice.tail.active) {
            Silence(voice);
            if (voice.releasing)
                Report(voice, Notice::Released);  // the voice may be gone from here on
        }
    }
    // Finite and within full scale whatever the sounds and gains: the output would clip a louder
    // sum anyway, and an overflow's NaN would reach the speakers at full scale.
    for (float *sample = out, *end = out + 2 * static_cast<ptrdiff_t>(frames); sample < end;
         ++sample) {
        const float limited = std::clamp(*sample, -1.0f, 1.0f);
        *sample = limited == limited ? limited : 0.0f;
    }
    reader_.Leave();
}

void Mixer::RenderVoice(Voice& voice, float* out, int frames) noexcept {
    float gains[2 * resampling::kMixChunkFrames];  // interleaved left, right
    for (int done = 0; done < frames; done += resampling::kMixChunkFrames) {
        const int n = std::min(resampling::kMixChunkFrames, frames - done);
        if (voice.main.frequency != voice.targetFrequency) {
            const int32_t distance = voice.targetFrequency - voice.main.frequency;
            voice.main.frequency += std::clamp(distance, -voice.frequencyStep, voice.frequencyStep);
        }
        int i = 0;
        for (; i < n && voice.gainLeft > 0; ++i) {
            for (int c = 0; c < 2; ++c)
                voice.gain[c] += voice.gainStep[c];
            if (--voice.gainLeft == 0) {
                voice.gain[0] = voice.targetGain[0];
                voice.gain[1] = voice.targetGain[1];
            }
            gains[2 * i] = voice.gain[0];
            gains[2 * i + 1] = voice.gain[1];
        }
        for (; i < n; ++i) {  // steady: the same two gains
            gains[2 * i] = voice.gain[0];
            gains[2 * i + 1] = voice.gain[1];
        }
        float* chunkOut = out + 2 * done;
        if (voice.main.active && !RenderPlayhead(voice, voice.main, gains, chunkOut, n)) {
            // Played to its end by itself: stopped, back at the start, and reported.
            voice.main.active = false;
            voice.main.position = 0;
            voice.main.fraction = 0;
            voice.endedSerial.store(voice.playSerial, std::memory_order_release);
            Report(voice, Notice::Ended);
        }
        if (voice.tail.active && !RenderPlayhead(voice, voice.tail, gains, chunkOut, n)) {
            voice.tail.active = false;
        }
        if (!voice.main.active && !voice.tail.active)
            break;
    }
}

bool Mixer::RenderPlayhead(Voice& voice, resampling::Playhead& s,
                           const float (&gains)[2 * resampling::kMixChunkFrames], float* out,
                           int frames) noexcept {
    const decoding::SoundData& sound = *voice.sound;
    const int64_t rate = deviceRate_;
    while (s.fraction >= rate) {
        s.fraction -= rate;
        ++s.position;
    }
    // Up to step 4/3 a filtered copy, above it a copy at a lower rate (see rate_copy.h), once
    // built: cheaper kernels than the sound itself needs; until then the sound itself.
    if (s.fadeLeft == 0 && interpolation_ == resampling::Interpolation::BandLimited) {
        int wanted = -1;  // the sound itself
        if (useCopies_) {
            wanted = resampling::RateCopies::Serving(s.frequency, rate);
            if (wanted >= 0 && sound.rateCopies.Get(wanted, s.looping) == nullptr)
                wanted = -1;
        }
        const auto source = static_cast<uint8_t>(wanted + 1);
        if (s.kernelFrequency != 0 &&
            (source != s.source || KernelFor(sound, source, s.looping, s.frequency) !=
                                       KernelFor(sound, s.source, s.looping, s.kernelFrequency))) {
            s.fadingFrom = s.source;
            s.fadingFrequency = s.kernelFrequency;
            s.fadeLeft = resampling::kSourceFadeFrames;
        }
        s.source = source;
        s.kernelFrequency = s.frequency;
    } else if (s.fadeLeft == 0) {
        s.kernelFrequency = s.frequency;
    }
    // The sound itself has a kernel for every step: through a fade too it follows the glide.
    if (s.fadeLeft > 0 && s.source == 0)
        s.kernelFrequency = s.frequency;
    if (s.fadeLeft > 0 && s.fadingFrom == 0)
        s.fadingFrequency = s.frequency;
    if (s.fadeLeft == 0)
        return RenderSource(sound, s.source, s.kernelFrequency, s, gains, out, frames);
    // Crossfading: both sources from the same point, which both reach again exactly.
    float from[2 * resampling::kMixChunkFrames], to[2 * resampling::kMixChunkFrames];
    for (int i = 0; i < frames; ++i) {
        const int32_t left = std::max(0, s.fadeLeft - 1 - i);
        const float weight = 1.0f - static_cast<float>(left) / resampling::kSourceFadeFrames;
        for (int c = 0; c < 2; ++c) {
            to[2 * i + c] = gains[2 * i + c] * weight;
            from[2 * i + c] = gains[2 * i + c] - to[2 * i + c];
        }
    }
    resampling::Playhead old = s;
    const bool oldOn = RenderSource(sound, s.fadingFrom, s.fadingFrequency, old, from, out, frames);
    const bool on = RenderSource(sound, s.source, s.kernelFrequency, s, to, out, frames);
    s.fadeLeft = std::max(0, s.fadeLeft - frames);
    return on && oldOn;
}

const resampling::SincKernel* Mixer::CopyKernel(int index, int64_t frequency) const noexcept {
    const auto [num, den] = resampling::RateCopies::kRatios[index];
    return resampling::RateCopies::Filtered(index)
               ? kernelTables_->ForCopy(index, readTick_)
               : kernelTables_->ForStep(num * frequency, den * deviceRate_, readTick_);
}

const resampling::SincKernel* Mixer::KernelFor(const decoding::SoundData& sound, int source,
                                               bool looping, int64_t frequency) const noexcept {
    const int index = source - 1;
    if (source != 0 && sound.rateCopies.Get(index, looping) != nullptr) {
        if (const resampling::SincKernel* kernel = CopyKernel(index, frequency))
            return kernel;
    }
    // The sound itself: one kernel up to step 1, the stretched one (a family, continuous in the
    // step: a glide needs no crossfade within it) above.
    if (frequency <= deviceRate_)
        return &exactKernels_->Slower();
    const resampling::SincKernel* table = kernelTables_->ForExactStep(frequency, readTick_);
    return table != nullptr ? table : &kStretching;
}

bool Mixer::RenderSource(const decoding::SoundData& sound, int source, int64_t kernelFrequency,
                         resampling::Playhead& s,
                         const float (&gains)[2 * resampling::kMixChunkFrames], float* out,
                         int frames) noexcept {
    const int64_t rate = deviceRate_;
    const int index = source - 1;
    const decoding::SoundData* copy =
        source == 0 ? nullptr : sound.rateCopies.Get(index, s.looping);
    const resampling::SincKernel* kernel = nullptr;
    if (copy != nullptr) {
        sound.rateCopies.MarkRead(index, s.looping, readTick_);
        // On the copy, frames num / den of the sound's: the play point in 1/(den x rate) of a
        // copy frame is num x the sound's in 1/rate of a sound frame, and so steps num x the
        // frequency at a time; exact both ways.
        const auto [num, den] = resampling::RateCopies::kRatios[index];
        kernel = CopyKernel(index, kernelFrequency);
        if (kernel != nullptr) {
            const int64_t length = sound.frames;
            int n = frames;
            bool ends = false;
            if (!s.looping) {
                // The copy ends on a whole frame of its own: stop where the sound does (left:
                // the frames that still read before the sound's end).
                const int64_t beyond = (length - s.position) * rate - s.fraction;
                const int64_t left = beyond <= 0 ? 0 : (beyond + s.frequency - 1) / s.frequency;
                if (left < frames) {
                    n = static_cast<int>(left);
                    ends = true;
                }
            }
            const int64_t copyRate = den * rate;
            const int64_t point = num * (s.position * rate + s.fraction);
            resampling::Playhead c = s;
            c.position = point / copyRate;
            c.fraction = point % copyRate;
            c.frequency = static_cast<int32_t>(num * s.frequency);
            const bool on =
                n == 0 ||
                (wide_ ? resampling::WideFrames<resampling::Interpolation::BandLimited>(
                             *copy, c, *kernel, gains, out, n, copyRate)
                       : resampling::BaselineFrames<resampling::Interpolation::BandLimited>(
                             *copy, c, *kernel, gains, out, n, copyRate));
            const int64_t reached = (c.position * copyRate + c.fraction) / num;
            s.position = reached / rate;
            s.fraction = reached % rate;
            s.envelope = c.envelope;
            s.envelopeLeft = c.envelopeLeft;
            if (s.looping)
                s.position %= length;
            return on && !ends;
        }
    }
    if (s.frequency == rate && s.fraction == 0)
        return resampling::CopyFrames(sound, s, gains, out, frames);
    if (interpolation_ == resampling::Interpolation::BandLimited) {
        // The sound itself, through the kernel meant for this very step (exact_kernel.h).
        if (kernelFrequency > rate) {
            if (const resampling::SincKernel* table =
                    kernelTables_->ForExactStep(kernelFrequency, readTick_)) {
                return wide_ ? resampling::WideFrames<resampling::Interpolation::BandLimited>(
                                   sound, s, *table, gains, out, frames, rate)
                             : resampling::BaselineFrames<resampling::Interpolation::BandLimited>(
                                   sound, s, *table, gains, out, frames, rate);
            }
            return wide_ ? resampling::WideStretched(sound, s, exactKernels_->Faster(),
                                                     kernelFrequency, gains, out, frames, rate)
                         : resampling::BaselineStretched(sound, s, exactKernels_->Faster(),
                                                         kernelFrequency, gains, out, frames, rate);
        }
        const resampling::SincKernel& slower = exactKernels_->Slower();
        return wide_ ? resampling::WideFrames<resampling::Interpolation::BandLimited>(
                           sound, s, slower, gains, out, frames, rate)
                     : resampling::BaselineFrames<resampling::Interpolation::BandLimited>(
                           sound, s, slower, gains, out, frames, rate);
    }
    return wide_ ? resampling::WideFrames<resampling::Interpolation::Cubic>(
                       sound, s, kNoKernel, gains, out, frames, rate)
                 : resampling::BaselineFrames<resampling::Interpolation::Cubic>(
                       sound, s, kNoKernel, gains, out, frames, rate);
}

}  // namespace sound::mixing
