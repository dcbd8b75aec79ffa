// A sound buffer of our device: checks each call against the buffer's capabilities, the ranges of
// its values and its state, then posts it to its voice in the mixer as a command.
//
// Threads: the window's thread makes every call (as every interface call, direct_x.h); a call
// never waits on the audio thread or the sound server: it posts to the service (output_service.h).
#pragma once

#include <cstdint>
#include <memory>

#include "sound/device.h"
#include "sound/device_objects/event_registry.h"
#include "sound/device_objects/output_service.h"

namespace sound::device_objects {

class SoundBuffer : public DirectSoundBuffer {
  public:
    SoundBuffer(std::shared_ptr<OutputService> service, std::weak_ptr<EventRegistry> registry,
                mixing::Voice* voice, int32_t flags);
    ~SoundBuffer() override;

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
                            int32_t highest, mixing::Command::Type type);

    std::shared_ptr<OutputService> service_;
    std::weak_ptr<EventRegistry> registry_;
    mixing::Voice* voice_;  // owned by the mixer from our release on
    int32_t flags_;
    int32_t frequency_;
    uint32_t serial_ = 0;
    bool playing_ = false;
};

}  // namespace sound::device_objects
