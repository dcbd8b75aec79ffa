#include "sound/device_objects/direct_x.h"

#include <chrono>
#include <future>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "sound/decoding/built_in_sounds.h"
#include "sound/decoding/sound_loader.h"
#include "sound/device_objects/event_registry.h"
#include "sound/device_objects/output_service.h"
#include "sound/device_objects/sound_buffer.h"

namespace sound::device_objects {

namespace {

constexpr int32_t kKnownBufferFlags =
    DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY;

// Loads the file on a thread of its own while pump keeps the caller's thread alive.
decoding::LoadResult LoadWhilePumping(const std::string& path, const WaitPump& pump) {
    if (!pump)
        return decoding::LoadSoundFile(path);
    std::future<decoding::LoadResult> loading;
    try {
        loading = std::async(std::launch::async, [path] { return decoding::LoadSoundFile(path); });
    } catch (const std::system_error& error) {  // at the system's limit of threads
        return {ThreadStartFailure(error.code().value(), path + ": no thread to read it"), nullptr};
    }
    while (loading.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        pump(false);
    pump(true);
    return loading.get();
}

class SoundDevice : public DirectSound {
  public:
    SoundDevice(std::shared_ptr<OutputService> service, std::weak_ptr<EventRegistry> registry,
                WaitPump whileLoading)
        : service_(std::move(service)),
          registry_(std::move(registry)),
          whileLoading_(std::move(whileLoading)) {}

    DeviceResult SetCooperativeLevel(int32_t, int32_t level) override {
        if (level < 1 || level > 4)
            return DeviceResult::Fail(DEVICE_INVALID_ARGUMENT, "unknown cooperative level");
        return DeviceResult::Ok();
    }

    DeviceResult CreateSoundBufferFromFile(const std::string& path, const DSBUFFERDESC& description,
                                           const WAVEFORMATEX&, BufferRef& buffer) override {
        if (description.Flags & ~kKnownBufferFlags)
            return DeviceResult::Fail(DEVICE_INVALID_ARGUMENT, "unknown buffer flags");
        return Create(LoadWhilePumping(path, whileLoading_), description.Flags, buffer);
    }

    DeviceResult CreateSoundBufferFromResource(const std::string& module,
                                               const std::string& resourceName,
                                               const DSBUFFERDESC& description, const WAVEFORMATEX&,
                                               BufferRef& buffer) override {
        if (description.Flags & ~kKnownBufferFlags)
            return DeviceResult::Fail(DEVICE_INVALID_ARGUMENT, "unknown buffer flags");
        const std::span<const unsigned char> bytes = module.empty()
                                                         ? decoding::FindBuiltInSound(resourceName)
                                                         : std::span<const unsigned char>{};
        if (bytes.empty()) {
            return DeviceResult::Fail(DEVICE_FILE_NOT_FOUND,
                                      "no built-in sound named \"" + resourceName + "\"");
        }
        return Create(decoding::LoadSoundMemory(bytes, resourceName), description.Flags, buffer);
    }

  private:
    DeviceResult Create(decoding::LoadResult loaded, int32_t flags, BufferRef& buffer) {
        if (loaded.result.Failed())
            return loaded.result;
        mixing::Voice* voice = nullptr;
        DeviceResult result = service_->NewVoice(std::move(loaded.sound), voice);
        if (result.Failed())
            return result;
        buffer = std::make_shared<SoundBuffer>(service_, registry_, voice, flags);
        return DeviceResult::Ok();
    }

    std::shared_ptr<OutputService> service_;
    std::weak_ptr<EventRegistry> registry_;
    WaitPump whileLoading_;
};

class DirectX : public DirectX7 {
  public:
    DirectX(NotificationWaker waker, DeviceOptions options)
        : options_(std::move(options)),
          registry_(std::make_shared<EventRegistry>(std::move(waker))) {}

    DeviceResult DirectSoundCreate(const std::string& deviceId,
                                   std::shared_ptr<DirectSound>& device) override {
        if (!deviceId.empty())
            return DeviceResult::Fail(DEVICE_INVALID_ARGUMENT,
                                      "only the default device is supported");
        std::shared_ptr<output::OutputBackend> backend =
            options_.makeOutput ? options_.makeOutput() : nullptr;
        if (backend == nullptr)
            return DeviceResult::Fail(DEVICE_NO_DEVICE, "the device was given no output to play");
        auto output = std::make_shared<OutputService>(std::move(backend), options_.interpolation,
                                                      options_.fallbackRate,
                                                      options_.closeWhenQuietFor, registry_);
        DeviceResult result = output->Start();
        if (result.Failed())
            return result;
        // The handle of the device's owners (the DirectSound object and its buffers): the last
        // to go stops the device.
        std::shared_ptr<OutputService> owners(output.get(),
                                              [output](OutputService*) { output->Stop(); });
        device = std::make_shared<SoundDevice>(std::move(owners), registry_, options_.whileLoading);
        return DeviceResult::Ok();
    }

    DeviceResult CreateEvent(DirectXEvent* target, int32_t& handle) override {
        if (target == nullptr)
            return DeviceResult::Fail(DEVICE_INVALID_ARGUMENT, "no event target");
        handle = registry_->Create(target);
        return DeviceResult::Ok();
    }

    DeviceResult DestroyEvent(int32_t handle) override {
        if (!registry_->Destroy(handle))
            return DeviceResult::Fail(DEVICE_UNKNOWN_EVENT,
                                      "no such event " + std::to_string(handle));
        return DeviceResult::Ok();
    }

  private:
    DeviceOptions options_;
    std::shared_ptr<EventRegistry> registry_;
};

}  // namespace

DirectX7Factory DirectXFactory(NotificationWaker waker, DeviceOptions options) {
    return [waker = std::move(waker), options = std::move(options)]() -> std::shared_ptr<DirectX7> {
        return std::make_shared<DirectX>(waker, options);
    };
}

}  // namespace sound::device_objects
