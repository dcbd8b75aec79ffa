#include "sound/device.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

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
        case DEVICE_NO_THREAD:
            return "no thread could start";
        case DEVICE_NO_ADDRESS_SPACE:
            return "address space used up";
        case DEVICE_TOO_MANY_FILES:
            return "too many open files";
        default:
            return "unknown failure";
    }
}

namespace {

// Whether a new thread's stack (RLIMIT_STACK's size, as glibc takes it) could be mapped now.
bool StackFits() {
    rlimit stack{};
    size_t size = 8u << 20;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        size = static_cast<size_t>(stack.rlim_cur);
    void* memory = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    munmap(memory, size);
    return true;
}

}  // namespace

DeviceResult ThreadStartFailure(int errorNumber, const std::string& what) {
    const std::string prefix = what.empty() ? "" : what + ": ";
    if (errorNumber == ENOMEM || (errorNumber == EAGAIN && !StackFits())) {
        return DeviceResult::Fail(DEVICE_NO_ADDRESS_SPACE,
                                  prefix +
                                      "no room in the address space for a thread's stack "
                                      "(the limit of virtual memory, ulimit -v, is reached)");
    }
    if (errorNumber == EAGAIN) {
        return DeviceResult::Fail(DEVICE_NO_THREAD,
                                  prefix +
                                      "no thread could start (the limit of processes for "
                                      "this user, ulimit -u, is reached)");
    }
    return DeviceResult::Fail(
        DEVICE_NO_THREAD, prefix + "no thread could start (" + std::strerror(errorNumber) + ")");
}

int32_t FileErrorCode(int errorNumber, int32_t otherwise) noexcept {
    return errorNumber == EMFILE || errorNumber == ENFILE ? DEVICE_TOO_MANY_FILES : otherwise;
}

}  // namespace sound
