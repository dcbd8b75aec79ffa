// A sound buffer of the mixer: checks each call against the buffer's capabilities, the ranges of
// its values and its state, then posts it to the voice as a command.
#pragma once

#include <cstdint>
#include <memory>

#include "sound/device.h"
#include "sound/device_objects/event_registry.h"
#include "sound/device_objects/output_service.h"

namespace sound::mixer {

class MixerBuffer : public DirectSoundBuffer {
  public:
    MixerBuffer(std::shared_ptr<OutputService> device, std::weak_ptr<EventRegistry> registry,
                Voice* voice, int32_t flags);
    ~MixerBuffer() override;

    DeviceResult SetNotificationPositions(int32_t count,
                                          const DSBPOSITIONNOTIFY* positions) override;
    DeviceResult Play(int32_t flags) override;
    DeviceResult Stop() override;
    DeviceResult SetCurrentPosition(int32_t position) override;
    DeviceResult SetVolume(int32_t volume) override;
    DeviceResult SetPan(int32_t pan) override;
    DeviceResult SetFrequency(int32_t frequency) override;
    DeviceResult GetFrequency(int32_t& frequency) override;

  private:
    bool IsPlaying() const;
    // A live control: the buffer's capability, then the value's range, then the command.
    DeviceResult SetControl(int32_t capability, const char* control, int32_t value, int32_t lowest,
                            int32_t highest, Command::Type type);

    std::shared_ptr<OutputService> device_;
    std::weak_ptr<EventRegistry> registry_;
    Voice* voice_;  // owned by the mixer from our release on
    int32_t flags_;
    int32_t frequency_;
    uint32_t serial_ = 0;
    bool playing_ = false;
};

}  // namespace sound::mixer
