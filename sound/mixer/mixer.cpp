#include "sound/mixer/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/device.h"
#include "sound/mixer/rate_copy.h"
#include "sound/mixer/stream_render.h"

namespace sound::mixer {

namespace {

// What cubic rendering is handed for a kernel. Built when the program loads, not on the audio
// thread at its first cubic render.
const SincKernel kNoKernel;

// The interpolating loops, compiled twice: for the baseline instruction set, and with AVX2 and
// FMA (twice the lanes' worth of work per instruction on the kernel sums, fused multiply-adds),
// used when the processor has them.
template <Interpolation kMode>
bool BaselineFrames(const SoundData& sound, Stream& s, const SincKernel& kernel,
                    const float (&gains)[2 * kMixChunkFrames], float* out, int frames,
                    int64_t rate) noexcept {
    return render::RenderFrames<kMode, false>(sound, s, kernel, gains, out, frames, rate);
}
template <Interpolation kMode>
[[gnu::target("avx2,fma")]] bool WideFrames(const SoundData& sound, Stream& s,
                                            const SincKernel& kernel,
                                            const float (&gains)[2 * kMixChunkFrames], float* out,
                                            int frames, int64_t rate) noexcept {
    return render::RenderFrames<kMode, true>(sound, s, kernel, gains, out, frames, rate);
}
bool HasWideUnits() noexcept {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Hundredths of a decibel to a linear gain; -10000 and below is silence.
float GainOf(int32_t attenuation) noexcept {
    if (attenuation <= DSBVOLUME_MIN)
        return 0.0f;
    return static_cast<float>(std::pow(10.0, attenuation / 2000.0));
}

}  // namespace

Mixer::Mixer(int32_t deviceRate, Interpolation interpolation, size_t commandCapacity,
             size_t maxVoices)
    : deviceRate_(0),
      rampFrames_(1),
      interpolation_(interpolation),
      wide_(HasWideUnits()),
      commands_(commandCapacity),
      notices_(commandCapacity + maxVoices),
      sounding_(std::make_unique_for_overwrite<Voice*[]>(maxVoices)),
      maxVoices_(static_cast<int>(maxVoices)) {
    SetDeviceRate(deviceRate);
}

void Mixer::SetDeviceRate(int32_t deviceRate) {
    if (deviceRate == deviceRate_)
        return;
    deviceRate_ = deviceRate;
    rampFrames_ = std::max(1, static_cast<int32_t>(std::lround(deviceRate * kRampSeconds)));
    // Kernels are built as plays first need them. Once anything has played, a change of device
    // rate builds every band at once, as the voices may need any of them as soon as they render.
    kernels_ = std::make_unique<SincKernelBank>(static_cast<double>(DSBFREQUENCY_MAX) / deviceRate);
    if (deferKernels_) {
        kernels_->Want(deviceRate, deviceRate);
        if (kernelsInUse_)
            kernels_->WantAll();
    } else if (kernelsInUse_) {
        kernels_->PrepareAll();
    }
    // The voices sounding now may play at other steps from here on, and need other copies.
    for (int i = 0; i < soundingCount_; ++i) {
        const Voice& voice = *sounding_[static_cast<size_t>(i)];
        WantCopies(voice.sound, voice.targetFrequency, voice.main.looping);
    }
}

void Mixer::DeferKernelBuilding() noexcept {
    deferKernels_ = true;
    kernels_->Want(deviceRate_, deviceRate_);
}

bool Mixer::Post(const Command& command) {
    // The kernels a command will need are built (or asked for) here, on the control side,
    // before it is posted.
    const int64_t playRate = command.type == Command::Play ? command.voice->sound->sampleRate
                             : command.type == Command::SetFrequency ? command.value
                                                                     : 0;
    if (playRate != 0) {
        if (deferKernels_) {
            kernels_->Want(playRate, deviceRate_);
        } else {
            kernels_->Prepare(playRate, deviceRate_);
        }
        kernelsInUse_ = true;
    }
    if (command.type == Command::Play || command.type == Command::SetFrequency) {
        // Before its first play a voice's frequency asks for nothing: the play says which
        // copy (looping or once) it needs.
        Voice& voice = *command.voice;
        if (command.type == Command::Play) {
            voice.postedLooping = (command.value & DSBPLAY_LOOPING) != 0;
            voice.postedPlay = true;
        } else {
            voice.postedFrequency = static_cast<int32_t>(command.value);
        }
        if (voice.postedPlay)
            WantCopies(voice.sound, voice.postedFrequency, voice.postedLooping);
    }
    return commands_.Push(command);
}

void Mixer::WantCopies(const std::shared_ptr<const SoundData>& sound, int64_t frequency,
                       bool looping) {
    if (interpolation_ != Interpolation::BandLimited || !useCopies_)
        return;
    const int index = RateCopies::Serving(frequency, deviceRate_);
    if (index < 0 ||
        (index == RateCopies::kDouble && sound->frames > RateCopies::kMaxDoubledFrames)) {
        return;
    }
    // Its kernel too: another mixer may have made the copy.
    if (index == RateCopies::kDouble || RateCopies::Filtered(index)) {
        if (deferKernels_)
            kernels_->WantForCopy(index);
        else
            kernels_->PrepareForCopy(index);
    }
    if (sound->rateCopies.Get(index, looping) != nullptr)
        return;
    if (!deferKernels_) {
        BuildCopy(*sound, index, looping);
        return;
    }
    std::lock_guard lock(copiesMutex_);
    const bool asked =
        std::any_of(wantedCopies_.begin(), wantedCopies_.end(), [&](const WantedCopy& wanted) {
            return wanted.sound == sound && wanted.index == index && wanted.looping == looping;
        });
    if (!asked)
        wantedCopies_.push_back({sound, index, looping});
}

void Mixer::BuildCopy(const SoundData& sound, int index, bool looping) noexcept {
    try {
        sound.rateCopies.Publish(index, looping, MakeCopy(sound, index, looping));
    } catch (const std::bad_alloc&) {
        // Past the memory budget: the sound plays from itself, with its own kernels.
    }
}

bool Mixer::KernelsWanted() const noexcept {
    if (kernels_->Wanting())
        return true;
    std::lock_guard lock(copiesMutex_);
    return !wantedCopies_.empty();
}

void Mixer::BuildKernels() {
    // Counted before anything asked for is taken: Building stays true until it is built.
    builders_.fetch_add(1);
    struct Done {
        std::atomic<int>& builders;
        ~Done() { builders.fetch_sub(1); }
    } done{builders_};
    kernels_->BuildWanted();
    // One at a time, the lock not held while building: the control side asks meanwhile.
    for (;;) {
        WantedCopy wanted;
        {
            std::lock_guard lock(copiesMutex_);
            if (wantedCopies_.empty())
                return;
            wanted = std::move(wantedCopies_.front());
            wantedCopies_.erase(wantedCopies_.begin());
        }
        if (wanted.sound->rateCopies.Get(wanted.index, wanted.looping) == nullptr)
            BuildCopy(*wanted.sound, wanted.index, wanted.looping);
    }
}

void Mixer::ApplyCommands() noexcept {
    RetryUndelivered();
    Command command;
    while (commands_.Pop(command)) {
        Apply(command);
    }
}

void Mixer::Sound(Voice& voice) noexcept {
    if (voice.listIndex >= 0 || soundingCount_ >= maxVoices_)
        return;
    voice.listIndex = soundingCount_;
    sounding_[static_cast<size_t>(soundingCount_++)] = &voice;
}

void Mixer::Silence(Voice& voice) noexcept {
    if (voice.listIndex < 0)
        return;
    Voice* last = sounding_[static_cast<size_t>(--soundingCount_)];
    sounding_[static_cast<size_t>(voice.listIndex)] = last;
    last->listIndex = voice.listIndex;
    voice.listIndex = -1;
}

void Mixer::StartTail(Voice& voice) noexcept {
    voice.tail = voice.main;
    voice.tail.active = true;
    voice.tail.envelopeStep = -voice.tail.envelope / static_cast<float>(rampFrames_);
    voice.tail.envelopeLeft = rampFrames_;
}

// The first frame already sounds, at one step of the ramp.
void Mixer::StartRampIn(Stream& stream) noexcept {
    stream.envelopeStep = 1.0f / static_cast<float>(rampFrames_);
    stream.envelope = stream.envelopeStep;
    stream.envelopeLeft = rampFrames_ - 1;
    if (stream.envelopeLeft == 0)
        stream.envelope = 1.0f;
}

void Mixer::UpdateTargetGains(Voice& voice) noexcept {
    const int32_t left = voice.volume + (voice.pan > 0 ? -voice.pan : 0);
    const int32_t right = voice.volume + (voice.pan < 0 ? voice.pan : 0);
    voice.targetGain[0] = GainOf(left);
    voice.targetGain[1] = GainOf(right);
    const bool sounding = voice.main.active || voice.tail.active;
    for (int c = 0; c < 2; ++c) {
        voice.gainStep[c] = (voice.targetGain[c] - voice.gain[c]) / static_cast<float>(rampFrames_);
        if (!sounding)
            voice.gain[c] = voice.targetGain[c];
    }
    voice.gainLeft = sounding ? rampFrames_ : 0;
}

void Mixer::Apply(const Command& command) noexcept {
    Voice& voice = *command.voice;
    Stream& main = voice.main;
    switch (command.type) {
        case Command::Play:
            main.looping = (command.value & DSBPLAY_LOOPING) != 0;
            voice.playSerial = command.serial;
            if (!main.active) {
                main.active = true;
                // From the sound itself: a copy, if it serves, is faded to from there.
                main.source = 0;
                main.fadeLeft = 0;
                // From the sound's first frame it starts as recorded; elsewhere (a resume) it
                // fades in, as the sound jumps there.
                if (main.position == 0 && main.fraction == 0) {
                    main.envelope = 1.0f;
                    main.envelopeLeft = 0;
                } else {
                    StartRampIn(main);
                }
                Sound(voice);
            }
            break;
        case Command::Stop:
            if (main.active) {
                StartTail(voice);
                main.active = false;
                SkipFade(voice);
            }
            break;
        case Command::SetPosition:
            if (main.active) {
                StartTail(voice);
                StartRampIn(main);
            }
            main.position = command.value;
            main.fraction = 0;
            break;
        case Command::SetVolume:
            voice.volume = static_cast<int32_t>(command.value);
            UpdateTargetGains(voice);
            break;
        case Command::SetPan:
            voice.pan = static_cast<int32_t>(command.value);
            UpdateTargetGains(voice);
            break;
        case Command::SetFrequency: {
            voice.targetFrequency = static_cast<int32_t>(command.value);
            const int32_t chunks = std::max(1, rampFrames_ / kMixChunkFrames);
            const int32_t distance = std::abs(voice.targetFrequency - main.frequency);
            voice.frequencyStep = std::max(1, (distance + chunks - 1) / chunks);
            if (!main.active)
                main.frequency = voice.targetFrequency;
            break;
        }
        case Command::SetStopEvent:
            voice.stopEvent = static_cast<int32_t>(command.value);
            break;
        case Command::Release:
            // A playing sound fades out as on a stop; the voice goes back once it is silent.
            if (main.active)
                StartTail(voice);
            main.active = false;
            voice.releasing = true;
            // (A voice that found the sounding list full renders no fade.)
            if (!voice.tail.active || voice.listIndex < 0) {
                Silence(voice);
                Report(voice, Notice::Released);  // the voice may be gone from here on
            }
            break;
    }
}

void Mixer::SkipFade(Voice& voice) noexcept {
    Stream& main = voice.main;
    const int64_t travelled = main.fraction + int64_t{rampFrames_} * main.frequency;
    main.position += travelled / deviceRate_;
    main.fraction = travelled % deviceRate_;
    const int64_t length = voice.sound->frames;
    if (main.position >= length) {
        if (main.looping) {
            main.position %= length;
        } else {
            main.position = length;  // faded out at the end: a resume ends at once
            main.fraction = 0;
        }
    }
}

void Mixer::FinishFades() noexcept {
    for (int i = soundingCount_ - 1; i >= 0; --i) {
        Voice& voice = *sounding_[static_cast<size_t>(i)];
        if (!voice.releasing)
            continue;
        voice.tail.active = false;
        Silence(voice);
        Report(voice, Notice::Released);
    }
}

void Mixer::Report(Voice& voice, Notice::Type type) noexcept {
    if (undeliveredHead_ == nullptr && notices_.Push({type, &voice, voice.stopEvent})) {
        ++noticesPushed_;
        return;
    }
    if (voice.undelivered == 0) {
        voice.nextUndelivered = nullptr;
        (undeliveredTail_ != nullptr ? undeliveredTail_->nextUndelivered : undeliveredHead_) =
            &voice;
        undeliveredTail_ = &voice;
    }
    voice.undelivered |= type;
}

void Mixer::RetryUndelivered() noexcept {
    while (undeliveredHead_ != nullptr) {
        Voice& voice = *undeliveredHead_;
        Voice* const next = voice.nextUndelivered;
        if (voice.undelivered & Notice::Ended) {
            if (!notices_.Push({Notice::Ended, &voice, voice.stopEvent}))
                return;
            ++noticesPushed_;
            voice.undelivered &= static_cast<uint8_t>(~Notice::Ended);
        }
        if (voice.undelivered & Notice::Released) {
            if (!notices_.Push({Notice::Released, &voice, voice.stopEvent}))
                return;
            ++noticesPushed_;  // the receiver owns the voice now: not touched again
        } else {
            voice.undelivered = 0;
        }
        undeliveredHead_ = next;
        if (next == nullptr)
            undeliveredTail_ = nullptr;
    }
}

void Mixer::Render(float* out, int frames) noexcept {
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
}

void Mixer::RenderVoice(Voice& voice, float* out, int frames) noexcept {
    float gains[2 * kMixChunkFrames];  // interleaved left, right
    for (int done = 0; done < frames; done += kMixChunkFrames) {
        const int n = std::min(kMixChunkFrames, frames - done);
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
        if (voice.main.active && !RenderStream(voice, voice.main, gains, chunkOut, n)) {
            // Played to its end by itself: stopped, back at the start, and reported.
            voice.main.active = false;
            voice.main.position = 0;
            voice.main.fraction = 0;
            voice.endedSerial.store(voice.playSerial, std::memory_order_release);
            Report(voice, Notice::Ended);
        }
        if (voice.tail.active && !RenderStream(voice, voice.tail, gains, chunkOut, n)) {
            voice.tail.active = false;
        }
        if (!voice.main.active && !voice.tail.active)
            break;
    }
}

bool Mixer::RenderStream(Voice& voice, Stream& s, const float (&gains)[2 * kMixChunkFrames],
                         float* out, int frames) noexcept {
    const SoundData& sound = *voice.sound;
    const int64_t rate = deviceRate_;
    while (s.fraction >= rate) {
        s.fraction -= rate;
        ++s.position;
    }
    // Below step 1 the copy at twice the rate keeps the top of the band clean, up to step 4/3 a
    // filtered copy, above it a copy at a lower rate (see rate_copy.h), once built; until then
    // the next rung below it, or the sound itself.
    if (s.fadeLeft == 0 && interpolation_ == Interpolation::BandLimited) {
        int wanted = -1;  // the sound itself
        if (useCopies_) {
            wanted = RateCopies::Serving(s.frequency, rate);
            while (wanted >= 0 && sound.rateCopies.Get(wanted, s.looping) == nullptr)
                wanted = wanted == RateCopies::kDouble ? -1 : RateCopies::Below(wanted);
        }
        const auto source = static_cast<uint8_t>(wanted + 1);
        if (s.kernelFrequency != 0 &&
            (source != s.source || KernelFor(sound, source, s.looping, s.frequency) !=
                                       KernelFor(sound, s.source, s.looping, s.kernelFrequency))) {
            s.fadingFrom = s.source;
            s.fadingFrequency = s.kernelFrequency;
            s.fadeLeft = kSourceFadeFrames;
        }
        s.source = source;
        s.kernelFrequency = s.frequency;
    } else if (s.fadeLeft == 0) {
        s.kernelFrequency = s.frequency;
    }
    if (s.fadeLeft == 0)
        return RenderSource(sound, s.source, s.kernelFrequency, s, gains, out, frames);
    // Crossfading: both sources from the same point, which both reach again exactly.
    float from[2 * kMixChunkFrames], to[2 * kMixChunkFrames];
    for (int i = 0; i < frames; ++i) {
        const int32_t left = std::max(0, s.fadeLeft - 1 - i);
        const float weight = 1.0f - static_cast<float>(left) / kSourceFadeFrames;
        for (int c = 0; c < 2; ++c) {
            to[2 * i + c] = gains[2 * i + c] * weight;
            from[2 * i + c] = gains[2 * i + c] - to[2 * i + c];
        }
    }
    Stream old = s;
    const bool oldOn = RenderSource(sound, s.fadingFrom, s.fadingFrequency, old, from, out, frames);
    const bool on = RenderSource(sound, s.source, s.kernelFrequency, s, to, out, frames);
    s.fadeLeft = std::max(0, s.fadeLeft - frames);
    return on && oldOn;
}

const SincKernel* Mixer::CopyKernel(int index, int64_t frequency) const noexcept {
    const auto [num, den] = RateCopies::kRatios[index];
    return index == RateCopies::kDouble || RateCopies::Filtered(index)
               ? kernels_->ForCopy(index)
               : kernels_->ForStep(num * frequency, den * deviceRate_);
}

const SincKernel* Mixer::KernelFor(const SoundData& sound, int source, bool looping,
                                   int64_t frequency) const noexcept {
    const int index = source - 1;
    if (source != 0 && sound.rateCopies.Get(index, looping) != nullptr) {
        if (const SincKernel* kernel = CopyKernel(index, frequency))
            return kernel;
    }
    return kernels_->ForStep(frequency, deviceRate_);
}

bool Mixer::RenderSource(const SoundData& sound, int source, int64_t kernelFrequency, Stream& s,
                         const float (&gains)[2 * kMixChunkFrames], float* out,
                         int frames) noexcept {
    const int64_t rate = deviceRate_;
    const int index = source - 1;
    const SoundData* copy = source == 0 ? nullptr : sound.rateCopies.Get(index, s.looping);
    const SincKernel* kernel = nullptr;
    if (copy != nullptr) {
        // On the copy, frames num / den of the sound's: the play point in 1/(den x rate) of a
        // copy frame is num x the sound's in 1/rate of a sound frame, and so steps num x the
        // frequency at a time; exact both ways.
        const auto [num, den] = RateCopies::kRatios[index];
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
            Stream c = s;
            c.position = point / copyRate;
            c.fraction = point % copyRate;
            c.frequency = static_cast<int32_t>(num * s.frequency);
            const bool on = n == 0 || (wide_ ? WideFrames<Interpolation::BandLimited>(
                                                   *copy, c, *kernel, gains, out, n, copyRate)
                                             : BaselineFrames<Interpolation::BandLimited>(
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
        return render::CopyFrames(sound, s, gains, out, frames);
    if (interpolation_ == Interpolation::BandLimited)
        kernel = kernels_->ForStep(kernelFrequency, rate);
    if (kernel != nullptr) {
        return wide_ ? WideFrames<Interpolation::BandLimited>(sound, s, *kernel, gains, out, frames,
                                                              rate)
                     : BaselineFrames<Interpolation::BandLimited>(sound, s, *kernel, gains, out,
                                                                  frames, rate);
    }
    // Cubic needs no kernel. (Without one, band-limited would mean a voice played unprepared;
    // Post prepares every played voice, so that does not happen.)
    return wide_ ? WideFrames<Interpolation::Cubic>(sound, s, kNoKernel, gains, out, frames, rate)
                 : BaselineFrames<Interpolation::Cubic>(sound, s, kNoKernel, gains, out, frames,
                                                        rate);
}

}  // namespace sound::mixer
