#include "sound/mixer/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sound/device.h"

namespace sound::mixer {

namespace {

// Four floats: two interleaved stereo frames. SSE-wide, so it maps onto registers everywhere.
typedef float Float4 __attribute__((vector_size(16)));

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

// Catmull-Rom weights of the four frames around t: w = ((A t + B) t + C) t + D.
constexpr Float4 kCubicA = {-0.5f, 1.5f, -1.5f, 0.5f};
constexpr Float4 kCubicB = {1.0f, -2.5f, 2.0f, -0.5f};
constexpr Float4 kCubicC = {-0.5f, 0.0f, 0.5f, 0.0f};
constexpr Float4 kCubicD = {0.0f, 1.0f, 0.0f, 0.0f};

// Adds `frames` frames of one stream into out. Returns false when a non-looping stream has run
// off its end, or a fading tail has faded out.
template <Interpolation kMode>
bool RenderFrames(const SoundData& sound, Stream& s, const SincKernel& kernel,
                  const float (&gains)[2 * kMixChunkFrames], float* out, int frames,
                  int64_t rate) noexcept {
    const float* data = sound.Frames();
    const int64_t length = sound.frames;
    const int taps = kMode == Interpolation::BandLimited ? kernel.taps : 4;
    const int leading = kMode == Interpolation::BandLimited ? kernel.leading : 1;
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

    // The kernel applied at x (interleaved frames from the first tap on): lanes 0+2 are the
    // left sample, 1+3 the right.
    auto interpolate = [&](const float* x, int64_t at) noexcept [[gnu::always_inline]] {
        Float4 sum{}, more{};
        if constexpr (kMode == Interpolation::BandLimited) {
            const float phase = static_cast<float>(at) * phaseScale;
            const int p = std::min(static_cast<int>(phase), SincKernelBank::kPhases - 1);
            const Float4 f = Float4{} + (phase - static_cast<float>(p));
            const float* c = kernel.coefficients.data() + static_cast<size_t>(p * taps);
            const float* d = kernel.deltas.data() + static_cast<size_t>(p * taps);
            for (int k = 0; k < taps; k += 4) {  // taps are a multiple of 4
                // Four weights, each spread over the two channels of its frame.
                const Float4 w = Load4(c + k) + f * Load4(d + k);
                sum += __builtin_shufflevector(w, w, 0, 0, 1, 1) * Load4(x + 2 * k);
                more += __builtin_shufflevector(w, w, 2, 2, 3, 3) * Load4(x + 2 * k + 4);
            }
        } else {
            const Float4 t = Float4{} + static_cast<float>(at) * fractionScale;
            const Float4 w = ((kCubicA * t + kCubicB) * t + kCubicC) * t + kCubicD;
            // Each weight spread over the two channels of its frame.
            sum = __builtin_shufflevector(w, w, 0, 0, 1, 1) * Load4(x);
            more = __builtin_shufflevector(w, w, 2, 2, 3, 3) * Load4(x + 4);
        }
        return sum + more;
    };
    // Branch-free: the carry follows the ratio's pattern, which a predictor cannot learn.
    auto advance = [&]() noexcept [[gnu::always_inline]] {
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
            const Float4 a = interpolate(data + 2 * (position - leading), fraction);
            advance();
            const Float4 b = interpolate(data + 2 * (position - leading), fraction);
            advance();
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

    float window[2 * SincKernelBank::kMaxTaps];
    for (int i = 0; i < frames; ++i) {
        if (position >= length) {
            if (!looping)
                return save(false);
            position %= length;
        }
        const int64_t first = position - leading;
        const bool inside =
            looping ? (first >= 0 && first + taps <= length)
                    : (first >= -kSoundPadding && first + taps <= length + kSoundPadding);
        const float* x = data + 2 * first;
        if (!inside) [[unlikely]] {
            // The kernel reaches across the loop point (or, never in practice, past the padding).
            for (int k = 0; k < taps; ++k) {
                const int64_t at = looping ? Wrap(first + k, length) : first + k;
                const bool valid = at >= -kSoundPadding && at < length + kSoundPadding;
                window[2 * k] = valid ? data[2 * at] : 0.0f;
                window[2 * k + 1] = valid ? data[2 * at + 1] : 0.0f;
            }
            x = window;
        }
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

// Step 1 on the sample grid: nothing to interpolate, so the sound's own frames, exactly.
bool CopyFrames(const SoundData& sound, Stream& s, const float (&gains)[2 * kMixChunkFrames],
                float* out, int frames) noexcept {
    const float* data = sound.Frames();
    const int64_t length = sound.frames;
    int64_t position = s.position;
    for (int i = 0; i < frames; ++i) {
        if (position >= length) {
            if (!s.looping) {
                s.position = position;
                return false;
            }
            position %= length;
        }
        out[2 * i] += data[2 * position] * (gains[2 * i] * s.envelope);
        out[2 * i + 1] += data[2 * position + 1] * (gains[2 * i + 1] * s.envelope);
        if (s.envelopeLeft > 0) [[unlikely]] {
            s.envelope += s.envelopeStep;
            if (--s.envelopeLeft == 0) {
                s.envelope = s.envelopeStep > 0.0f ? 1.0f : 0.0f;
                if (s.envelope == 0.0f) {
                    s.position = position;
                    return false;  // a tail that has faded out
                }
            }
        }
        ++position;
    }
    s.position = position;
    return true;
}

// What cubic rendering is handed for a kernel. Built when the program loads, not on the audio
// thread at its first cubic render.
const SincKernel kNoKernel;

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
            if (!voice.tail.active) {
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
}

void Mixer::RenderVoice(Voice& voice, float* out, int frames) noexcept {
    float gains[2 * kMixChunkFrames];  // interleaved left, right
    for (int done = 0; done < frames; done += kMixChunkFrames) {
        const int n = std::min(kMixChunkFrames, frames - done);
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
    if (s.frequency == rate && s.fraction == 0)
        return CopyFrames(sound, s, gains, out, frames);
    const SincKernel* kernel = kernels_->ForStep(s.frequency, rate);
    if (interpolation_ == Interpolation::BandLimited && kernel != nullptr)
        return RenderFrames<Interpolation::BandLimited>(sound, s, *kernel, gains, out, frames,
                                                        rate);
    // Cubic needs no kernel. (Without one, band-limited would mean a voice played unprepared;
    // Post prepares every played voice, so that does not happen.)
    return RenderFrames<Interpolation::Cubic>(sound, s, kNoKernel, gains, out, frames, rate);
}

}  // namespace sound::mixer
