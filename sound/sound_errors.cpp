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
    // With an empty detail the message ends at the closing parenthesis, without a dangling colon.
    if (!detail.empty()) {
        message += ": " + detail;
    }
    return message;
}
}  // namespace

PlatformFailureError::PlatformFailureError(int32_t code, const std::string& call,
                                           const std::string& detail)
    : SoundError(PlatformMessage(code, call, detail)), code_(code), call_(call) {}

}  // namespace sound
