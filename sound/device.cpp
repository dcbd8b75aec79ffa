/*
 * Turns a device code into fixed wording for messages, such as the one EventRegistry::Flush
 * prints; the texts are string literals, so callers may keep the pointer and must not free it.
 */
#include "sound/device.h"

namespace sound {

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
        // The code is a plain int32_t that a DXCallback may fill freely, so 12, say, still gets
        // printable text instead of null.
        default:
            return "unknown failure";
    }
}

}  // namespace sound
