#include "sound/device_objects/sound_buffer.h"

#include <string>
#include <utility>

namespace sound::device_objects {

namespace {

DeviceResult Unavailable(const char* control) {
    return DeviceResult::Fail(DEVICE_CONTROL_UNAVAILABLE,
                              std::string("the buffer has no ") + control + " control");
}

DeviceResult OutOfRange(const char* what, int32_t value) {
    return DeviceResult::Fail(DEVICE_INVALID_ARGUMENT,
                              std::string(what) + " " + std::to_string(value) + " is out of range");
}

}  // namespace

SoundBuffer::SoundBuffer(std::shared_ptr<OutputService> service,
                         std::weak_ptr<EventRegistry> registry, mixing::Voice* voice, int32_t flags)
    : service_(std::move(service)),
      registry_(std::move(registry)),
      voice_(voice),
      flags_(flags),
      frequency_(voice->sound->sampleRate) {}

SoundBuffer::~SoundBuffer() {
    service_->Post({mixing::Command::Release, voice_, 0, 0});
}

DeviceResult SoundBuffer::SetNotificationPositions(int32_t count,
                                                   const DSBPOSITIONNOTIFY* positions) {
    if (!(flags_ & DSBCAPS_CTRLPOSITIONNOTIFY)) {
        return DeviceResult::Fail(DEVICE_CONTROL_UNAVAILABLE,
                                  "the buffer was created without notification");
    }
    if (IsPlaying())
        return DeviceResult::Fail(DEVICE_BUFFER_NOT_STOPPED, "the buffer is playing");
    if (count != 1 || positions == nullptr || positions[0].Offset != DSBPN_OFFSETSTOP) {
        return DeviceResult::Fail(DEVICE_INVALID_ARGUMENT,
                                  "only one stop notification is supported");
    }
    const int32_t handle = positions[0].EventNotify;
    auto registry = registry_.lock();
    if (!registry || !registry->Exists(handle))
        return DeviceResult::Fail(DEVICE_UNKNOWN_EVENT, "no such event " + std::to_string(handle));
    // Stopped, so the voice's end cannot be reported before it knows its event.
    service_->Post({mixing::Command::SetStopEvent, voice_, handle, 0});
    return DeviceResult::Ok();
}

DeviceResult SoundBuffer::Play(int32_t flags) {
    if (flags & ~DSBPLAY_LOOPING)
        return DeviceResult::Fail(DEVICE_INVALID_ARGUMENT, "unknown play flags");
    ++serial_;
    playing_ = true;
    service_->Post({mixing::Command::Play, voice_, flags, serial_});
    return DeviceResult::Ok();
}

DeviceResult SoundBuffer::Stop() {
    playing_ = false;
    service_->Post({mixing::Command::Stop, voice_, 0, 0});
    return DeviceResult::Ok();
}

DeviceResult SoundBuffer::SetCurrentPosition(int32_t position) {
    if (position < 0 || position % 4 != 0 || position / 4 > voice_->sound->frames) {
        return DeviceResult::Fail(DEVICE_INVALID_ARGUMENT,
                                  "position " + std::to_string(position) + " outside the sound");
    }
    service_->Post({mixing::Command::SetPosition, voice_, position / 4, 0});
    return DeviceResult::Ok();
}

DeviceResult SoundBuffer::SetVolume(int32_t volume) {
    return SetControl(DSBCAPS_CTRLVOLUME, "volume", volume, DSBVOLUME_MIN, DSBVOLUME_MAX,
                      mixing::Command::SetVolume);
}

DeviceResult SoundBuffer::SetPan(int32_t pan) {
    return SetControl(DSBCAPS_CTRLPAN, "pan", pan, DSBPAN_LEFT, DSBPAN_RIGHT,
                      mixing::Command::SetPan);
}

DeviceResult SoundBuffer::SetFrequency(int32_t frequency) {
    DeviceResult result =
        SetControl(DSBCAPS_CTRLFREQUENCY, "frequency", frequency, DSBFREQUENCY_MIN,
                   DSBFREQUENCY_MAX, mixing::Command::SetFrequency);
    if (!result.Failed())
        frequency_ = frequency;
    return result;
}

DeviceResult SoundBuffer::GetFrequency(int32_t& frequency) {
    if (!(flags_ & DSBCAPS_CTRLFREQUENCY))
        return Unavailable("frequency");
    frequency = frequency_;
    return DeviceResult::Ok();
}

DeviceResult SoundBuffer::SetControl(int32_t capability, const char* control, int32_t value,
                                     int32_t lowest, int32_t highest, mixing::Command::Type type) {
    if (!(flags_ & capability))
        return Unavailable(control);
    if (value < lowest || value > highest)
        return OutOfRange(control, value);
    service_->Post({type, voice_, value, 0});
    return DeviceResult::Ok();
}

bool SoundBuffer::IsPlaying() const {
    return playing_ && voice_->endedSerial.load(std::memory_order_acquire) != serial_;
}

}  // namespace sound::device_objects
