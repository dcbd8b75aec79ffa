// The real-time software mixer: one voice per buffer, mixed in 32-bit float stereo.
//
// Roles (each held by one thread at a time):
// - control: creates voices, posts commands (Post), pops notices (PopNotice) and frees voices
//   after their Released notice. In the player: the window's thread posts, the device's service
//   thread pops.
// - audio: Render. In the player: the output's audio thread (the renderer the service thread
//   hands the output, output_service.h); in tests: the test itself. Render never
//   blocks, allocates, frees, does I/O or throws. When no audio thread runs (no device), the
//   control side may call ApplyCommands itself, holding whatever excludes Render.
//
// Commands take effect in the order posted, at the start of the next Render. Everything a voice
// does (position, gains, ramps) lives in the voice and is touched only in the audio role, except
// for the atomics named as such.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sound/decoding/sound_data.h"
#include "sound/mixing/spsc_queue.h"
#include "sound/resampling/copy_readers.h"
#include "sound/resampling/exact_kernel.h"
#include "sound/resampling/interpolation.h"
#include "sound/resampling/kernel_tables.h"
#include "sound/resampling/playhead.h"

namespace sound::mixing {

struct Voice {
    explicit Voice(std::shared_ptr<const decoding::SoundData> data) : sound(std::move(data)) {
        main.frequency = sound->sampleRate;
        targetFrequency = sound->sampleRate;
        postedFrequency = sound->sampleRate;
    }

    const std::shared_ptr<const decoding::SoundData>
        sound;  // freed with the voice, off the audio thread

    // Control role only: the frequency and looping last posted, to know which copies at other rates
    // of the sound it will play.
    int32_t postedFrequency = 0;
    bool postedLooping = false;
    bool postedPlay = false;

    // Audio role only.
    resampling::Playhead main;
    resampling::Playhead tail;  // the sound that fades out after a stop or a jump of position
    int32_t targetFrequency = 0;
    int32_t frequencyStep = 0;
    float gain[2] = {1.0f, 1.0f};
    float targetGain[2] = {1.0f, 1.0f};
    float gainStep[2] = {0.0f, 0.0f};
    int32_t gainLeft = 0;
    int32_t volume = 0;
    int32_t pan = 0;
    uint32_t playSerial = 0;
    int32_t stopEvent = 0;    // the event its natural end reports; 0 = none
    int32_t listIndex = -1;   // place in the mixer's list of sounding voices
    bool releasing = false;   // released while sounding: handed back once its fade is over
    uint8_t undelivered = 0;  // notices that found the queue full (bits of Notice::Type)
    Voice* nextUndelivered = nullptr;

    // Written by the audio role, read by the control side: the serial of the last Play that ran
    // to its natural end (release store after the voice stopped; acquire load by the reader).
    std::atomic<uint32_t> endedSerial{0};
};

struct Command {
    enum Type : uint8_t {
        Play,
        Stop,
        SetPosition,
        SetVolume,
        SetPan,
        SetFrequency,
        SetStopEvent,
        Release
    };
    Type type = Play;
    Voice* voice = nullptr;
    int64_t value = 0;
    uint32_t serial = 0;
};

struct Notice {
    enum Type : uint8_t { Ended = 1, Released = 2 };
    Type type = Ended;
    Voice* voice = nullptr;  // for Released: now owned by the receiver, who deletes it
    int32_t stopEvent = 0;   // for Ended: the voice's stop event, 0 for none
};

class Mixer {
  public:
    // Start, stop and jump ramps, and the glide of gain and frequency changes.
    static constexpr double kRampSeconds = 0.003;

    // Commands waiting for the next Render. The window posts a few per user action, and at most
    // one per slider step (a drag gives some hundred a second): 16384 hold far more than the user
    // can make in the time of many periods, so a full queue means the output has stalled.
    static constexpr size_t kCommandCapacity = 16384;
    // As many as the device layer lets buffers exist.
    static constexpr size_t kMaxVoices = 32768;

    Mixer(int32_t deviceRate,
          resampling::Interpolation interpolation = resampling::Interpolation::BandLimited,
          size_t commandCapacity = kCommandCapacity, size_t maxVoices = kMaxVoices);

    // Control role. False when the queue is full: nothing was posted. Builds the interpolation
    // kernels the command will need first (this may allocate), or with deferred building only
    // asks for them.
    bool Post(const Command& command);

    // From now on Post only asks for kernels, and BuildKernelsAndCopies builds them (the first
    // band, which every step up to 1 uses, is asked for at once): the control side never waits for
    // a design.
    void DeferBuilding() noexcept;
    // Kernels were asked for and are not built yet.
    // (Or copies of a sound at other rates, rate_copy.h.)
    bool KernelsOrCopiesWanted() const noexcept;
    // Any thread: kernels or copies were asked for and BuildKernelsAndCopies has not finished them.
    bool Building() const noexcept { return builders_.load() > 0 || KernelsOrCopiesWanted(); }
    // The thread that calls SetDeviceRate, holding nothing the control side needs: builds the
    // kernels asked for, then the copies at other rates.
    void BuildKernelsAndCopies();
    // The thread that calls BuildKernelsAndCopies: gives back the copies no Render has read for
    // kCopiesUnreadFor (of the sounds this mixer asked copies of) once no Render can read them,
    // and asks again for the copies that did not fit beside them. Looks at most every
    // kCopiesLookEvery; cheap otherwise.
    void ReleaseUnreadCopies();
    // Copies asked for by this mixer are held, or wait to be freed: ReleaseUnreadCopies has
    // work to come.
    bool HoldsCopies() const;
    // The kernel tables that play copies, in bytes (held to KernelTables::kTableBudgetBytes).
    int64_t KernelTableBytes() const noexcept { return kernelTables_->HeldBytes(); }
    static constexpr std::chrono::milliseconds kCopiesUnreadFor{2000};
    static constexpr std::chrono::milliseconds kCopiesLookEvery{500};

    // Control role (any thread that owns the notice consumer role).
    bool PopNotice(Notice& notice) noexcept { return notices_.Pop(notice); }

    // Audio role: applies pending commands, then adds every sounding voice into out, which it
    // first clears. out holds frames x 2 interleaved floats.
    void Render(float* out, int frames) noexcept;
    // Audio role, or the control side while no Render can run.
    void ApplyCommands() noexcept;
    // Only while no Render can run, and none will: every fade ends at once, and the voices
    // released while sounding are handed back.
    void FinishFades() noexcept;

    // Only while no Render can run: a new device rate (after the device was reopened). Asks for
    // the copies at other rates the sounding voices now need.
    void SetDeviceRate(int32_t deviceRate);
    void SetInterpolation(resampling::Interpolation interpolation) noexcept {
        interpolation_ = interpolation;
    }
    // Only while no Render can run: the loops built for the baseline instruction set, as on a
    // processor without AVX2 and FMA (for tests; by default the widest the processor has).
    void UseBaselineInstructions() noexcept { wide_ = false; }
    // Only while no Render can run: whether sounds played at other steps than 1 read copies (at
    // other rates, or filtered) once built (by default they do; off for tests, to render the same
    // without them).
    void UseRateCopies(bool use) noexcept { useCopies_ = use; }
    // Only while no Render can run: whether the sound itself, above step 1, plays through tables
    // of its kernel for the step once built (by default; off for tests, to render it computed
    // frame by frame, as before the table is there).
    void UseStepTables(bool use) noexcept { useStepTables_ = use; }

    int32_t DeviceRate() const noexcept { return deviceRate_; }
    // Audio role: how many notices Render has pushed so far (to wake their consumer).
    uint64_t NoticesPushed() const noexcept { return noticesPushed_; }
    // Audio role: voices sounding or fading.
    int SoundingVoices() const noexcept { return soundingCount_; }
    // Audio role: nothing sounds, fades or waits to report; until a command comes, every Render
    // gives silence and changes nothing.
    bool Quiet() const noexcept { return soundingCount_ == 0 && undeliveredHead_ == nullptr; }

  private:
    void Apply(const Command& command) noexcept;
    // A notice that finds the queue full waits on its voice and goes out first at the next
    // Render: no end is lost and no released voice leaks.
    void Report(Voice& voice, Notice::Type type) noexcept;
    void RetryUndelivered() noexcept;
    void StartTail(Voice& voice) noexcept;
    // After a stop the tail plays the next frames as it fades: a resume starts after them, so
    // nothing is heard twice.
    void SkipFade(Voice& voice) noexcept;
    void StartRampIn(resampling::Playhead& playhead) noexcept;
    void Sound(Voice& voice) noexcept;
    void Silence(Voice& voice) noexcept;
    void UpdateTargetGains(Voice& voice) noexcept;
    void RenderVoice(Voice& voice, float* out, int frames) noexcept;
    // Renders one playhead; returns false when a non-looping one ran off its end.
    bool RenderPlayhead(Voice& voice, resampling::Playhead& playhead,
                        const float (&gains)[2 * resampling::kMixChunkFrames], float* out,
                        int frames) noexcept;
    // The same from one source with the kernel for kernelFrequency (see Playhead::source).
    bool RenderSource(const decoding::SoundData& sound, int source, int64_t kernelFrequency,
                      resampling::Playhead& s,
                      const float (&gains)[2 * resampling::kMixChunkFrames], float* out,
                      int frames) noexcept;
    // The kernel that reads a source (the sound itself when the copy or its kernel is missing)
    // for a frequency; nullptr when none is built.
    const resampling::SincKernel* KernelFor(const decoding::SoundData& sound, int source,
                                            bool looping, int64_t frequency) const noexcept;
    const resampling::SincKernel* CopyKernel(int index, int64_t frequency) const noexcept;
    // Control side: the copies at other rates a play of sound at this frequency needs (with
    // deferred building asked for, else built at once); a copy past the memory budget is not made.
    // Asked for by voice: its later asks replace it.
    void WantCopies(const Voice* voice, const std::shared_ptr<const decoding::SoundData>& sound,
                    int64_t frequency, bool looping);
    // False when the sound's copies would then hold more than the sound: not made.
    static bool BuildCopy(const decoding::SoundData& sound, int index, bool looping) noexcept;
    // Under copiesMutex_.
    void NoteCopied(const std::shared_ptr<const decoding::SoundData>& sound);

    int32_t deviceRate_;
    int32_t rampFrames_;
    resampling::Interpolation interpolation_;
    bool wide_;  // the loops built for AVX2 and FMA
    bool useCopies_ = true;
    bool useStepTables_ = true;
    std::unique_ptr<resampling::KernelTables> kernelTables_;  // for the copies (rate_copy.h)
    const resampling::ExactKernels* exactKernels_;            // for the sound itself
    bool deferBuilding_ = false;
    struct WantedCopy {
        std::shared_ptr<const decoding::SoundData> sound;
        int index;
        bool looping;
        const Voice* voice;  // only compared, never read: it may be gone
    };
    mutable std::mutex copiesMutex_;  // control side and builder thread; never the audio thread
    std::vector<WantedCopy> wantedCopies_;
    // Asked for, but past the sound's share: asked again when a copy of it is given back.
    struct ParkedCopy {
        std::weak_ptr<const decoding::SoundData> sound;
        int index;
        bool looping;
        const Voice* voice;
    };
    std::vector<ParkedCopy> parkedCopies_;
    std::vector<std::weak_ptr<const decoding::SoundData>>
        copiedSounds_;                                      // whose copies it looks after
    std::chrono::steady_clock::time_point lastCopyLook_{};  // the builder thread's
    std::atomic<bool> buriedWaiting_{false};
    resampling::CopyReader reader_;
    uint32_t readTick_ = 0;         // audio role: the clock of this Render
    std::atomic<int> builders_{0};  // BuildKernelsAndCopies running
    SpscQueue<Command> commands_;
    SpscQueue<Notice> notices_;
    // Preallocated to maxVoices, and touched only as far as voices sound at once.
    std::unique_ptr<Voice*[]> sounding_;
    int maxVoices_;
    int soundingCount_ = 0;
    uint64_t noticesPushed_ = 0;
    Voice* undeliveredHead_ = nullptr;
    Voice* undeliveredTail_ = nullptr;
};

}  // namespace sound::mixing
