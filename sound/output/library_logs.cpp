#include "sound/output/library_logs.h"

// clang-format off
#include <cstdarg>  // before ALSA's header, which needs va_list
#include <alsa/error.h>
// clang-format on

#include <cstdlib>

#include "sound/runtime_libraries/runtime_library.h"

namespace sound::output {

namespace {

void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

bool LibraryMessagesWanted() {
    return std::getenv(kDebugVariable) != nullptr;
}

void QuietPipeWireLog() {
    if (!LibraryMessagesWanted())
        setenv("PIPEWIRE_DEBUG", "0", 0);  // a user's own level stays
}

void QuietAlsaErrors() {
    if (LibraryMessagesWanted())
        return;
    // Never closed: SDL2 opens the same library, whose handler is the process's. Where there is
    // no ALSA, SDL2 cannot use it either.
    static runtime_libraries::RuntimeLibrary alsa("libasound.so.2");
    decltype(&snd_lib_error_set_handler) setHandler = nullptr;
    if (alsa.Find("snd_lib_error_set_handler", setHandler))
        setHandler(DropAlsaMessage);
}

}  // namespace sound::output
