#include "sound/mixer/output_device.h"

#include <utility>

namespace sound::mixer {

OutputDevice::OutputDevice(std::shared_ptr<OutputBackend> output, Interpolation interpolation,
                           int32_t fallbackRate, std::weak_ptr<EventRegistry> registry)
    : output_(std::move(output)),
      registry_(std::move(registry)),
      mixer_(fallbackRate, interpolation) {}

OutputDevice::~OutputDevice() {
    stopping_.store(true);
    wake_.release();
    if (service_.joinable())
        service_.join();
    {
        std::lock_guard lock(controlMutex_);
        CloseOutput();
        mixer_.ApplyCommands();
    }
    DrainNotices(false);
}

DeviceResult OutputDevice::Start() {
    std::string error;
    if (!output_->Prepare(error))
        return DeviceResult::Fail(DEVICE_NO_DEVICE, "no audio system: " + error);
    {
        std::lock_guard lock(controlMutex_);
        if (!OpenOutput(error))
            return DeviceResult::Fail(DEVICE_NO_DEVICE, "no audio output: " + error);
    }
    service_ = std::thread([this] { ServiceLoop(); });
    return DeviceResult::Ok();
}

DeviceResult OutputDevice::Post(const Command& command) {
    std::lock_guard lock(controlMutex_);
    if (!open_)
        mixer_.ApplyCommands();  // no audio thread runs: make room here
    if (!mixer_.Post(command)) {
        return DeviceResult::Fail(DEVICE_OUTPUT_STALLED,
                                  "the audio output has stopped taking commands");
    }
    if (!open_) {
        mixer_.ApplyCommands();  // and keep the state moving
        wake_.release();
    }
    return DeviceResult::Ok();
}

DeviceResult OutputDevice::NewVoice(std::shared_ptr<const SoundData> sound, Voice*& voice) {
    if (liveVoices_.load() >= static_cast<int>(Mixer::kMaxVoices))
        return DeviceResult::Fail(DEVICE_OUT_OF_MEMORY, "too many sound buffers");
    voice = new Voice(std::move(sound));
    liveVoices_.fetch_add(1);
    return DeviceResult::Ok();
}

void OutputDevice::RenderOutput(float* out, int frames) noexcept {
    const uint64_t before = mixer_.NoticesPushed();
    mixer_.Render(out, frames);
    if (mixer_.NoticesPushed() != before)
        wake_.release();
}

bool OutputDevice::OpenOutput(std::string& error) {
    const int32_t rate = output_->Open(*this, error);
    if (rate <= 0)
        return false;
    mixer_.ApplyCommands();
    mixer_.SetDeviceRate(rate);
    open_ = true;
    output_->Start();
    return true;
}

void OutputDevice::CloseOutput() {
    if (!open_)
        return;
    output_->Close();
    open_ = false;
}

void OutputDevice::ServiceLoop() {
    auto lastAttempt = std::chrono::steady_clock::now();
    while (!stopping_.load()) {
        if (wake_.try_acquire_for(kServicePeriod)) {
            while (wake_.try_acquire()) {
            }
        }
        DrainNotices(true);
        std::lock_guard lock(controlMutex_);
        if (open_ && output_->Lost()) {
            CloseOutput();  // keep every voice where it is until we can play again
            mixer_.ApplyCommands();
        }
        const auto now = std::chrono::steady_clock::now();
        if (!open_ && !stopping_.load() && now - lastAttempt > kReopenInterval) {
            lastAttempt = now;
            std::string error;
            OpenOutput(error);
        }
    }
}

void OutputDevice::DrainNotices(bool deliver) {
    auto registry = deliver ? registry_.lock() : nullptr;
    Notice notice;
    while (mixer_.PopNotice(notice)) {
        if (notice.type == Notice::Released) {
            delete notice.voice;
            liveVoices_.fetch_sub(1);
        } else if (registry && notice.stopEvent != 0) {
            registry->Notify(notice.stopEvent);
        }
    }
}

}  // namespace sound::mixer
