#include "sound/mixer/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/device.h"

namespace sound::mixer {

namespace {

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 Load4(const float* p) noexcept {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline float Sum4(Float4 v) noexcept {
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// Reads sample `at` of a looping sound, wrapping around its ends.
inline int64_t Wrap(int64_t at, int64_t length) noexcept {
    at %= length;
    return at < 0 ? at + length : at;
}

// Adds `frames` frames of one stream into out. Returns false when a non-looping stream has run
// off its end, or a fading tail has faded out.
template <Interpolation kMode, bool kMono>
bool RenderFrames(const SoundData& sound, Stream& s, const SincKernel& kernel,
                  const float (&gains)[2][16], float* out, int frames, int64_t rate) noexcept {
    const float* left = sound.Left();
    const float* right = kMono ? left : sound.Right();
    const int64_t length = sound.frames;
    const int taps = kernel.taps;
    const int64_t wholeStep = s.frequency / rate;
    const int64_t partStep = s.frequency % rate;
    const float phaseScale = static_cast<float>(SincKernelBank::kPhases) / static_cast<float>(rate);
    const float fractionScale = 1.0f / static_cast<float>(rate);
    // Work on locals: stores to out could otherwise alias the stream's float fields.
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

    for (int i = 0; i < frames; ++i) {
        if (position >= length) {
            if (!looping)
                return save(false);
            position %= length;
        }
        float l = 0.0f, r = 0.0f;
        if constexpr (kMode == Interpolation::BandLimited) {
            const int64_t first = position - kernel.leading;
            const float phase = static_cast<float>(fraction) * phaseScale;
            const int p = std::min(static_cast<int>(phase), SincKernelBank::kPhases - 1);
            const Float4 f = Float4{} + (phase - static_cast<float>(p));
            const float* c = kernel.coefficients.data() + static_cast<size_t>(p * taps);
            const float* d = kernel.deltas.data() + static_cast<size_t>(p * taps);
            const bool inside =
                looping ? (first >= 0 && first + taps <= length)
                        : (first >= -kSoundPadding && first + taps <= length + kSoundPadding);
            const float* xl = left + first;
            const float* xr = right + first;
            float windowLeft[SincKernelBank::kMaxTaps];
            float windowRight[SincKernelBank::kMaxTaps];
            if (!inside) [[unlikely]] {
                // A looping sound's kernel reaches across the loop point: read around it.
                for (int k = 0; k < taps; ++k) {
                    const int64_t at = looping ? Wrap(first + k, length) : first + k;
                    const bool valid = at >= -kSoundPadding && at < length + kSoundPadding;
                    windowLeft[k] = valid ? left[at] : 0.0f;
                    windowRight[k] = valid ? right[at] : 0.0f;
                }
                xl = windowLeft;
                xr = windowRight;
            }
            Float4 sumLeft{}, sumRight{};
            for (int k = 0; k < taps; k += 4) {
                const Float4 w = Load4(c + k) + f * Load4(d + k);
                sumLeft += w * Load4(xl + k);
                if constexpr (!kMono)
                    sumRight += w * Load4(xr + k);
            }
            l = Sum4(sumLeft);
            r = kMono ? l : Sum4(sumRight);
        } else {
            const float t = static_cast<float>(fraction) * fractionScale;
            const int64_t at = position - 1;
            if (!looping || (at >= 0 && at + 4 <= length)) [[likely]] {
                l = CubicInterpolate(left[at], left[at + 1], left[at + 2], left[at + 3], t);
                if constexpr (!kMono)
                    r = CubicInterpolate(right[at], right[at + 1], right[at + 2], right[at + 3], t);
            } else {
                const int64_t j0 = Wrap(at, length), j1 = Wrap(at + 1, length),
                              j2 = Wrap(at + 2, length), j3 = Wrap(at + 3, length);
                l = CubicInterpolate(left[j0], left[j1], left[j2], left[j3], t);
                if constexpr (!kMono)
                    r = CubicInterpolate(right[j0], right[j1], right[j2], right[j3], t);
            }
            if constexpr (kMono)
                r = l;
        }
        out[2 * i] += l * gains[0][i] * envelope;
        out[2 * i + 1] += r * gains[1][i] * envelope;

        if (envelopeLeft > 0) [[unlikely]] {
            envelope += envelopeStep;
            if (--envelopeLeft == 0) {
                envelope = envelopeStep > 0.0f ? 1.0f : 0.0f;
                if (envelope == 0.0f)
                    return save(false);  // a tail that has faded out
            }
        }
        position += wholeStep;
        fraction += partStep;
        if (fraction >= rate) {
            fraction -= rate;
            ++position;
        }
    }
    return save(true);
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
      commands_(commandCapacity),
      notices_(commandCapacity + maxVoices),
      sounding_(maxVoices, nullptr) {
    SetDeviceRate(deviceRate);
}

void Mixer::SetDeviceRate(int32_t deviceRate) {
    if (deviceRate == deviceRate_)
        return;
    deviceRate_ = deviceRate;
    rampFrames_ = std::max(1, static_cast<int32_t>(std::lround(deviceRate * kRampSeconds)));
    kernels_ = std::make_unique<SincKernelBank>(static_cast<double>(DSBFREQUENCY_MAX) / deviceRate);
}

bool Mixer::Post(const Command& command) noexcept {
    return commands_.Push(command);
}

void Mixer::ApplyCommands() noexcept {
    Command command;
    while (commands_.Pop(command)) {
        Apply(command);
    }
}

void Mixer::Sound(Voice& voice) noexcept {
    if (voice.listIndex >= 0 || soundingCount_ >= static_cast<int>(sounding_.size()))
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
                StartRampIn(main);
                Sound(voice);
            }
            break;
        case Command::Stop:
            if (main.active) {
                StartTail(voice);
                main.active = false;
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
            const int32_t chunks = std::max(1, rampFrames_ / kChunkFrames);
            const int32_t distance = std::abs(voice.targetFrequency - main.frequency);
            voice.frequencyStep = std::max(1, (distance + chunks - 1) / chunks);
            if (!main.active)
                main.frequency = voice.targetFrequency;
            break;
        }
        case Command::Release:
            main.active = false;
            voice.tail.active = false;
            Silence(voice);
            notices_.Push({Notice::Released, &voice, voice.id, 0});
            ++noticesPushed_;
            break;
    }
}

void Mixer::Render(float* out, int frames) noexcept {
    ApplyCommands();
    std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
    for (int i = soundingCount_ - 1; i >= 0; --i) {
        Voice& voice = *sounding_[static_cast<size_t>(i)];
        RenderVoice(voice, out, frames);
        if (!voice.main.active && !voice.tail.active)
            Silence(voice);
    }
}

void Mixer::RenderVoice(Voice& voice, float* out, int frames) noexcept {
    float gains[2][kChunkFrames];
    for (int done = 0; done < frames; done += kChunkFrames) {
        const int n = std::min(kChunkFrames, frames - done);
        if (voice.main.frequency != voice.targetFrequency) {
            const int32_t distance = voice.targetFrequency - voice.main.frequency;
            voice.main.frequency += std::clamp(distance, -voice.frequencyStep, voice.frequencyStep);
        }
        for (int i = 0; i < n; ++i) {
            if (voice.gainLeft > 0) {
                for (int c = 0; c < 2; ++c)
                    voice.gain[c] += voice.gainStep[c];
                if (--voice.gainLeft == 0) {
                    voice.gain[0] = voice.targetGain[0];
                    voice.gain[1] = voice.targetGain[1];
                }
            }
            gains[0][i] = voice.gain[0];
            gains[1][i] = voice.gain[1];
        }
        float* chunkOut = out + 2 * done;
        if (voice.main.active && !RenderStream(voice, voice.main, gains, chunkOut, n)) {
            // Played to its end by itself: stopped, back at the start, and reported.
            voice.main.active = false;
            voice.main.position = 0;
            voice.main.fraction = 0;
            voice.endedSerial.store(voice.playSerial, std::memory_order_release);
            notices_.Push({Notice::Ended, nullptr, voice.id, voice.playSerial});
            ++noticesPushed_;
        }
        if (voice.tail.active && !RenderStream(voice, voice.tail, gains, chunkOut, n)) {
            voice.tail.active = false;
        }
        if (!voice.main.active && !voice.tail.active)
            break;
    }
}

bool Mixer::RenderStream(Voice& voice, Stream& s, const float (&gains)[2][kChunkFrames], float* out,
                         int frames) noexcept {
    const SoundData& sound = *voice.sound;
    const int64_t rate = deviceRate_;
    while (s.fraction >= rate) {
        s.fraction -= rate;
        ++s.position;
    }
    const SincKernel& kernel = kernels_->ForStep(s.frequency, rate);
    const bool mono = sound.sourceChannels == 1;
    if (interpolation_ == Interpolation::BandLimited) {
        return mono ? RenderFrames<Interpolation::BandLimited, true>(sound, s, kernel, gains, out,
                                                                     frames, rate)
                    : RenderFrames<Interpolation::BandLimited, false>(sound, s, kernel, gains, out,
                                                                      frames, rate);
    }
    return mono ? RenderFrames<Interpolation::Cubic, true>(sound, s, kernel, gains, out, frames,
                                                           rate)
                : RenderFrames<Interpolation::Cubic, false>(sound, s, kernel, gains, out, frames,
                                                            rate);
}

}  // namespace sound::mixer
