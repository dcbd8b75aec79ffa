#include "sound/sound_errors.h"

#include "sound/device.h"

namespace sound {

SubscriptOutOfRangeError::SubscriptOutOfRangeError(const std::string& what)
    : SoundError("Subscript out of range: " + what) {}

OverflowError::OverflowError(const std::string& what) : SoundError("Overflow: " + what) {}

namespace {
std::string PlatformMessage(int32_t code, const std::string& call, const std::string& detail) {
    std::string message = "Platform failure in " + call + " (code " + std::to_string(code) + ", " +
                          DeviceCodeName(code) + ")";
    if (!detail.empty()) {
        message += ": " + detail;
    }
    return message;
}
}  // namespace

PlatformFailureError::PlatformFailureError(int32_t code, const std::string& call,
                                           const std::string& detail)
    : SoundError(PlatformMessage(code, call, detail)), code_(code) {}

const char* DeviceCodeName(int32_t code) noexcept {
    switch (code) {
        case DEVICE_OK:
            return "success";
        case DEVICE_INVALID_ARGUMENT:
            return "invalid argument";
        case DEVICE_CONTROL_UNAVAILABLE:
            return "control not available";
        case DEVICE_NO_DEVICE:
            return "no audio device";
        case DEVICE_OUT_OF_MEMORY:
            return "out of memory";
        case DEVICE_FILE_NOT_FOUND:
            return "file not found";
        case DEVICE_UNSUPPORTED_FORMAT:
            return "not a sound file or unsupported format";
        case DEVICE_UNKNOWN_EVENT:
            return "unknown event handle";
        case DEVICE_BUFFER_NOT_STOPPED:
            return "buffer not stopped";
        case DEVICE_READ_FAILED:
            return "read failed";
        case DEVICE_EMPTY_SOUND:
            return "no sound frames";
        case DEVICE_TOO_MANY_CHANNELS:
            return "more than two channels";
        default:
            return "unknown failure";
    }
}

}  // namespace sound
