#include "sound/mixer/mixer_device.h"

#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "sound/mixer/built_in_sounds.h"
#include "sound/mixer/mixer.h"
#include "sound/mixer/sdl_audio_library.h"
#include "sound/mixer/sound_data.h"

namespace sound::mixer {

namespace {

constexpr int kMaxBuffers = 32768;
// Creation refuses a description with any bit outside this mask.
constexpr int32_t kKnownBufferFlags =
    DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY;

DeviceResult Fail(int32_t code, std::string detail) {
    return DeviceResult::Fail(code, std::move(detail));
}

// Event handles and their targets. Used by the window's thread and by delivery tasks.
class EventRegistry {
  public:
    int32_t Create(DirectXEvent* target) {
        std::lock_guard lock(mutex_);
        const int32_t handle = next_++;  // never reused within a run
        targets_[handle] = target;
        return handle;
    }
    bool Destroy(int32_t handle) {
        std::lock_guard lock(mutex_);
        return targets_.erase(handle) != 0;
    }
    DirectXEvent* TargetOf(int32_t handle) {
        std::lock_guard lock(mutex_);
        auto it = targets_.find(handle);
        return it == targets_.end() ? nullptr : it->second;
    }

  private:
    std::mutex mutex_;
    std::map<int32_t, DirectXEvent*> targets_;
    int32_t next_ = 1;
};

// The output device with its mixer and service thread. Shared by the DirectSound object and
// every buffer, so it outlives them all.
class OutputDevice {
  public:
    OutputDevice(OutputOptions options, std::weak_ptr<EventRegistry> registry,
                 NotificationPoster poster)
        : options_(options),
          registry_(std::move(registry)),
          poster_(std::move(poster)),
          mixer_(options.fallbackRate, options.interpolation) {
        sem_init(&wake_, 0, 0);
    }

    ~OutputDevice() {
        stopping_.store(true);
        sem_post(&wake_);
        if (service_.joinable())
            service_.join();
        {
            std::lock_guard lock(controlMutex_);
            CloseOutput();
            mixer_.ApplyCommands();
        }
        DrainNotices(false);
        if (sdlAudioStarted_)
            sdl_->QuitSubSystem(SDL_INIT_AUDIO);
        sem_destroy(&wake_);
    }

    DeviceResult Start() {
        std::string error;
        sdl_ = SdlAudio(&error);
        if (sdl_ == nullptr)
            return Fail(DEVICE_NO_DEVICE, "no audio system: " + error);
        // SDL's audio brings up its event system, which would otherwise take SIGINT and SIGTERM
        // for a quit event nobody reads: the program could then not be stopped or logged out.
        sdl_->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (sdl_->InitSubSystem(SDL_INIT_AUDIO) != 0) {
            return Fail(DEVICE_NO_DEVICE, std::string("no audio system: ") + sdl_->GetError());
        }
        sdlAudioStarted_ = true;
        {
            std::lock_guard lock(controlMutex_);
            if (!OpenOutput()) {
                return Fail(DEVICE_NO_DEVICE, std::string("no audio output: ") + sdl_->GetError());
            }
        }
        service_ = std::thread([this] { ServiceLoop(); });
        return DeviceResult::Ok();
    }

    // Window's thread.
    DeviceResult Post(const Command& command) {
        for (int attempt = 0; attempt < 2000; ++attempt) {
            {
                std::lock_guard lock(controlMutex_);
                if (mixer_.Post(command)) {
                    if (device_ == 0) {
                        // No audio thread runs: apply here so state keeps moving.
                        mixer_.ApplyCommands();
                        sem_post(&wake_);
                    }
                    return DeviceResult::Ok();
                }
                if (device_ == 0)
                    mixer_.ApplyCommands();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return Fail(DEVICE_NO_DEVICE, "the audio output has stopped taking commands");
    }

    DeviceResult NewVoice(std::shared_ptr<const SoundData> sound, Voice*& voice) {
        if (liveVoices_.load() >= kMaxBuffers) {
            return Fail(DEVICE_OUT_OF_MEMORY, "too many sound buffers");
        }
        voice = new Voice(std::move(sound), nextVoiceId_++);
        liveVoices_.fetch_add(1);
        return DeviceResult::Ok();
    }

    void Watch(uint64_t voiceId, int32_t handle) {
        std::lock_guard lock(watchMutex_);
        watched_[voiceId] = handle;
    }
    void Forget(uint64_t voiceId) {
        std::lock_guard lock(watchMutex_);
        watched_.erase(voiceId);
    }
    bool EventExists(int32_t handle) {
        auto registry = registry_.lock();
        return registry && registry->TargetOf(handle) != nullptr;
    }

    int32_t DeviceRate() {
        std::lock_guard lock(controlMutex_);
        return mixer_.DeviceRate();
    }

  private:
    static void SDLCALL AudioCallback(void* user, Uint8* stream, int length) {
        auto* self = static_cast<OutputDevice*>(user);
        const uint64_t before = self->mixer_.NoticesPushed();
        self->mixer_.Render(reinterpret_cast<float*>(stream),
                            length / static_cast<int>(2 * sizeof(float)));
        if (self->mixer_.NoticesPushed() != before) {
            sem_post(&self->wake_);  // async-signal-safe
        }
        if (std::atomic<int64_t>* probe = self->options_.firstSoundProbe;
            probe != nullptr && probe->load(std::memory_order_relaxed) == 0) {
            const auto* samples = reinterpret_cast<const float*>(stream);
            const auto count = static_cast<size_t>(length) / sizeof(float);
            if (std::any_of(samples, samples + count, [](float x) { return x != 0.0f; })) {
                probe->store(std::chrono::steady_clock::now().time_since_epoch().count(),
                             std::memory_order_relaxed);
            }
        }
    }

    // Under controlMutex_, with no audio thread running.
    bool OpenOutput() {
        SDL_AudioSpec want{};
        want.freq = options_.fallbackRate;
        SDL_AudioSpec preferred{};
        char* name = nullptr;
        if (sdl_->GetDefaultAudioInfo(&name, &preferred, 0) == 0 && preferred.freq > 0) {
            want.freq = preferred.freq;
        }
        sdl_->Free(name);
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = static_cast<Uint16>(options_.periodFrames);
        want.callback = AudioCallback;
        want.userdata = this;
        SDL_AudioSpec have{};
        const SDL_AudioDeviceID device = sdl_->OpenAudioDevice(
            nullptr, 0, &want, &have,
            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        if (device == 0)
            return false;
        mixer_.ApplyCommands();
        mixer_.SetDeviceRate(have.freq);
        device_ = device;
        sdl_->PauseAudioDevice(device_, 0);
        return true;
    }

    // Under controlMutex_. Afterwards no audio thread runs.
    void CloseOutput() {
        if (device_ == 0)
            return;
        sdl_->CloseAudioDevice(device_);
        device_ = 0;
    }

    void ServiceLoop() {
        auto lastAttempt = std::chrono::steady_clock::now();
        while (!stopping_.load()) {
            timespec deadline{};
            clock_gettime(CLOCK_REALTIME, &deadline);
            deadline.tv_nsec += 100'000'000;
            if (deadline.tv_nsec >= 1'000'000'000) {
                deadline.tv_nsec -= 1'000'000'000;
                ++deadline.tv_sec;
            }
            while (sem_timedwait(&wake_, &deadline) != 0 && errno == EINTR) {
            }
            DrainNotices(true);
            std::lock_guard lock(controlMutex_);
            if (device_ != 0 && sdl_->GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED) {
                CloseOutput();  // lost: keep every voice where it is until we can play again
                mixer_.ApplyCommands();
            }
            const auto now = std::chrono::steady_clock::now();
            if (device_ == 0 && !stopping_.load() &&
                now - lastAttempt > std::chrono::milliseconds(250)) {
                lastAttempt = now;
                OpenOutput();
            }
        }
    }

    // Service thread (or the destructor once it has joined). Frees released voices and hands
    // ended playbacks to the poster.
    void DrainNotices(bool deliver) {
        Notice notice;
        while (mixer_.PopNotice(notice)) {
            if (notice.type == Notice::Released) {
                delete notice.voice;
                liveVoices_.fetch_sub(1);
                continue;
            }
            if (!deliver)
                continue;
            int32_t handle = 0;
            {
                std::lock_guard lock(watchMutex_);
                auto it = watched_.find(notice.voiceId);
                if (it != watched_.end())
                    handle = it->second;
            }
            if (handle == 0)
                continue;
            auto task = [registry = registry_, handle] {
                auto live = registry.lock();
                if (!live)
                    return;
                if (DirectXEvent* target = live->TargetOf(handle))
                    target->DXCallback(handle);
            };
            if (poster_) {
                poster_(task);
            } else {
                task();
            }
        }
    }

    OutputOptions options_;
    std::weak_ptr<EventRegistry> registry_;
    NotificationPoster poster_;

    const SdlAudioLibrary* sdl_ = nullptr;  // set by Start
    std::mutex controlMutex_;  // window's thread and service thread; never the audio thread
    SDL_AudioDeviceID device_ = 0;
    bool sdlAudioStarted_ = false;
    Mixer mixer_;

    sem_t wake_;
    std::atomic<bool> stopping_{false};
    std::thread service_;

    std::mutex watchMutex_;
    std::unordered_map<uint64_t, int32_t> watched_;  // voice id -> stop event handle
    std::atomic<int> liveVoices_{0};
    uint64_t nextVoiceId_ = 1;  // window's thread
};

class MixerBuffer : public DirectSoundBuffer {
  public:
    MixerBuffer(std::shared_ptr<OutputDevice> device, Voice* voice, int32_t flags)
        : device_(std::move(device)),
          voice_(voice),
          flags_(flags),
          frequency_(voice->sound->sampleRate) {}

    ~MixerBuffer() override {
        device_->Forget(voice_->id);
        device_->Post({Command::Release, voice_, 0, 0});
    }

    DeviceResult SetNotificationPositions(int32_t count,
                                          const DSBPOSITIONNOTIFY* positions) override {
        if (!(flags_ & DSBCAPS_CTRLPOSITIONNOTIFY)) {
            return Fail(DEVICE_CONTROL_UNAVAILABLE, "the buffer was created without notification");
        }
        if (IsPlaying())
            return Fail(DEVICE_BUFFER_NOT_STOPPED, "the buffer is playing");
        if (count != 1 || positions == nullptr || positions[0].Offset != DSBPN_OFFSETSTOP) {
            return Fail(DEVICE_INVALID_ARGUMENT, "only one stop notification is supported");
        }
        if (!device_->EventExists(positions[0].EventNotify)) {
            return Fail(DEVICE_UNKNOWN_EVENT,
                        "no such event " + std::to_string(positions[0].EventNotify));
        }
        device_->Watch(voice_->id, positions[0].EventNotify);
        return DeviceResult::Ok();
    }

    DeviceResult Play(int32_t flags) override {
        if (flags & ~DSBPLAY_LOOPING)
            return Fail(DEVICE_INVALID_ARGUMENT, "unknown play flags");
        ++serial_;
        playing_ = true;
        return device_->Post({Command::Play, voice_, flags, serial_});
    }
    DeviceResult Stop() override {
        playing_ = false;
        return device_->Post({Command::Stop, voice_, 0, 0});
    }
    DeviceResult SetCurrentPosition(int32_t position) override {
        if (position < 0 || position % 4 != 0 || position / 4 > voice_->sound->frames) {
            return Fail(DEVICE_INVALID_ARGUMENT,
                        "position " + std::to_string(position) + " outside the sound");
        }
        return device_->Post({Command::SetPosition, voice_, position / 4, 0});
    }
    DeviceResult SetVolume(int32_t volume) override {
        if (!(flags_ & DSBCAPS_CTRLVOLUME))
            return Unavailable("volume");
        if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX)
            return OutOfRange("volume", volume);
        return device_->Post({Command::SetVolume, voice_, volume, 0});
    }
    DeviceResult SetPan(int32_t pan) override {
        if (!(flags_ & DSBCAPS_CTRLPAN))
            return Unavailable("pan");
        if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT)
            return OutOfRange("pan", pan);
        return device_->Post({Command::SetPan, voice_, pan, 0});
    }
    DeviceResult SetFrequency(int32_t frequency) override {
        if (!(flags_ & DSBCAPS_CTRLFREQUENCY))
            return Unavailable("frequency");
        if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) {
            return OutOfRange("frequency", frequency);
        }
        DeviceResult result = device_->Post({Command::SetFrequency, voice_, frequency, 0});
        if (!result.Failed())
            frequency_ = frequency;
        return result;
    }
    DeviceResult GetFrequency(int32_t& frequency) override {
        if (!(flags_ & DSBCAPS_CTRLFREQUENCY))
            return Unavailable("frequency");
        frequency = frequency_;
        return DeviceResult::Ok();
    }

  private:
    bool IsPlaying() const {
        return playing_ && voice_->endedSerial.load(std::memory_order_acquire) != serial_;
    }
    static DeviceResult Unavailable(const char* control) {
        return Fail(DEVICE_CONTROL_UNAVAILABLE,
                    std::string("the buffer has no ") + control + " control");
    }
    static DeviceResult OutOfRange(const char* what, int32_t value) {
        return Fail(DEVICE_INVALID_ARGUMENT,
                    std::string(what) + " " + std::to_string(value) + " is out of range");
    }

    std::shared_ptr<OutputDevice> device_;
    Voice* voice_;  // owned by the mixer from our release on
    int32_t flags_;
    int32_t frequency_;
    uint32_t serial_ = 0;
    bool playing_ = false;
};

class MixerDirectSound : public DirectSound {
  public:
    explicit MixerDirectSound(std::shared_ptr<OutputDevice> device) : device_(std::move(device)) {}

    DeviceResult SetCooperativeLevel(int32_t, int32_t level) override {
        if (level < 1 || level > 4)
            return Fail(DEVICE_INVALID_ARGUMENT, "unknown cooperative level");
        return DeviceResult::Ok();
    }

    DeviceResult CreateSoundBufferFromFile(const std::string& path, const DSBUFFERDESC& description,
                                           const WAVEFORMATEX&, BufferRef& buffer) override {
        if (description.Flags & ~kKnownBufferFlags)
            return Fail(DEVICE_INVALID_ARGUMENT, "unknown buffer flags");
        return Create(LoadSoundFile(path), description.Flags, buffer);
    }

    DeviceResult CreateSoundBufferFromResource(const std::string& module,
                                               const std::string& resourceName,
                                               const DSBUFFERDESC& description, const WAVEFORMATEX&,
                                               BufferRef& buffer) override {
        if (description.Flags & ~kKnownBufferFlags)
            return Fail(DEVICE_INVALID_ARGUMENT, "unknown buffer flags");
        const std::span<const unsigned char> bytes =
            module.empty() ? FindBuiltInSound(resourceName) : std::span<const unsigned char>{};
        if (bytes.empty()) {
            return Fail(DEVICE_FILE_NOT_FOUND, "no built-in sound named \"" + resourceName + "\"");
        }
        return Create(LoadSoundMemory(bytes, resourceName), description.Flags, buffer);
    }

  private:
    DeviceResult Create(LoadResult loaded, int32_t flags, BufferRef& buffer) {
        if (loaded.result.Failed())
            return loaded.result;
        Voice* voice = nullptr;
        DeviceResult result = device_->NewVoice(std::move(loaded.sound), voice);
        if (result.Failed())
            return result;
        buffer = std::make_shared<MixerBuffer>(device_, voice, flags);
        return DeviceResult::Ok();
    }

    std::shared_ptr<OutputDevice> device_;
};

class MixerDirectX : public DirectX7 {
  public:
    MixerDirectX(NotificationPoster poster, OutputOptions options)
        : poster_(std::move(poster)),
          options_(options),
          registry_(std::make_shared<EventRegistry>()) {}

    DeviceResult DirectSoundCreate(const std::string& deviceId,
                                   std::shared_ptr<DirectSound>& device) override {
        if (!deviceId.empty())
            return Fail(DEVICE_INVALID_ARGUMENT, "only the default device is supported");
        auto output = std::make_shared<OutputDevice>(options_, registry_, poster_);
        DeviceResult result = output->Start();
        if (result.Failed())
            return result;
        device = std::make_shared<MixerDirectSound>(std::move(output));
        return DeviceResult::Ok();
    }

    DeviceResult CreateEvent(DirectXEvent* target, int32_t& handle) override {
        if (target == nullptr)
            return Fail(DEVICE_INVALID_ARGUMENT, "no event target");
        handle = registry_->Create(target);
        return DeviceResult::Ok();
    }

    DeviceResult DestroyEvent(int32_t handle) override {
        if (!registry_->Destroy(handle)) {
            return Fail(DEVICE_UNKNOWN_EVENT, "no such event " + std::to_string(handle));
        }
        return DeviceResult::Ok();
    }

  private:
    NotificationPoster poster_;
    OutputOptions options_;
    std::shared_ptr<EventRegistry> registry_;
};

}  // namespace

std::shared_ptr<DirectX7> CreateMixerDirectX(NotificationPoster poster, OutputOptions options) {
    return std::make_shared<MixerDirectX>(std::move(poster), options);
}

DirectX7Factory MixerDirectXFactory(NotificationPoster poster, OutputOptions options) {
    return [poster = std::move(poster), options] { return CreateMixerDirectX(poster, options); };
}

void StartOpeningAudioSystem() {
    StartOpeningSdlAudio();
}

}  // namespace sound::mixer
