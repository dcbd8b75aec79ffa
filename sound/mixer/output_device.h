// The output device: the mixer, the back-end it plays through, and the service thread that keeps
// them going. Shared by the DirectSound object and every buffer, so it outlives them all.
//
// Threads:
// - the window's thread posts commands and creates voices;
// - the back-end's audio thread renders (never blocks, allocates, frees or does I/O);
// - the service thread frees released voices, hands ended playbacks to the event registry, and
//   watches the output: when it is lost (server restart, headset unplugged) it closes it, keeps
//   the mixer's state, and opens the default output again as soon as it can. Calls keep working
//   meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

#include "sound/device.h"
#include "sound/mixer/event_registry.h"
#include "sound/mixer/mixer.h"
#include "sound/mixer/output_backend.h"

namespace sound::mixer {

class OutputDevice : private OutputRenderer {
  public:
    OutputDevice(std::shared_ptr<OutputBackend> output, Interpolation interpolation,
                 int32_t fallbackRate, std::weak_ptr<EventRegistry> registry);
    ~OutputDevice();

    // Brings up the audio system and opens the output; DEVICE_NO_DEVICE when it cannot.
    DeviceResult Start();

    // Window's thread. Fails at once with DEVICE_OUTPUT_STALLED when the command queue is full
    // (the audio thread has not run for a long time).
    DeviceResult Post(const Command& command);

    // Window's thread: a new voice over sound (owned by the mixer from its Release on).
    DeviceResult NewVoice(std::shared_ptr<const SoundData> sound, Voice*& voice);

    // How long the service thread sleeps when nothing wakes it, and how often it tries to open a
    // lost output again.
    static constexpr std::chrono::milliseconds kServicePeriod{100};
    static constexpr std::chrono::milliseconds kReopenInterval{250};

  private:
    void RenderOutput(float* out, int frames) noexcept override;
    // Under controlMutex_.
    bool OpenOutput(std::string& error);
    void CloseOutput();
    void ServiceLoop();
    // Service thread (or the destructor once it has joined).
    void DrainNotices(bool deliver);

    std::shared_ptr<OutputBackend> output_;
    std::weak_ptr<EventRegistry> registry_;

    std::mutex controlMutex_;  // window's thread and service thread; never the audio thread
    bool open_ = false;        // an audio thread may be rendering
    Mixer mixer_;

    std::counting_semaphore<> wake_{0};  // released by the audio thread: notices wait
    std::atomic<bool> stopping_{false};
    std::thread service_;

    std::atomic<int> liveVoices_{0};
};

}  // namespace sound::mixer
