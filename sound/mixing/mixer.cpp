#include "sound/mixing/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/device.h"
#include "sound/resampling/rate_copy.h"

namespace sound::mixing {

namespace {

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

Mixer::Mixer(int32_t deviceRate, resampling::Interpolation interpolation, size_t commandCapacity,
             size_t maxVoices)
    : deviceRate_(0),
      rampFrames_(1),
      interpolation_(interpolation),
      wide_(HasWideUnits()),
      exactKernels_(&resampling::ExactKernels::Shared()),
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
    // The kernels that play copies are built as the copies are asked for; the sound itself has
    // its own (exact_kernel.h).
    kernelTables_ = std::make_unique<resampling::KernelTables>(
        static_cast<double>(DSBFREQUENCY_MAX) / deviceRate, deviceRate);
    // The voices sounding now may play at other steps from here on, and need other copies.
    for (int i = 0; i < soundingCount_; ++i) {
        const Voice& voice = *sounding_[static_cast<size_t>(i)];
        WantCopies(&voice, voice.sound, voice.targetFrequency, voice.main.looping);
    }
}

void Mixer::DeferBuilding() noexcept {
    deferBuilding_ = true;
}

bool Mixer::Post(const Command& command) {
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
            WantCopies(&voice, voice.sound, voice.postedFrequency, voice.postedLooping);
    }
    return commands_.Push(command);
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
void Mixer::StartRampIn(resampling::Playhead& stream) noexcept {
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
    resampling::Playhead& main = voice.main;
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
            const int32_t chunks = std::max(1, rampFrames_ / resampling::kMixChunkFrames);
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
    resampling::Playhead& main = voice.main;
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

}  // namespace sound::mixing
