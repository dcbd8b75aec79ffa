#include "sound/output/pipewire_library.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sound/runtime_libraries/runtime_library.h"

namespace sound::output {

bool PipeWireServerAnswers(std::string& why) {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::string name = remote != nullptr && *remote != '\0' ? remote : "pipewire-0";
    std::string path = name;
    if (name.front() != '/') {
        const char* folder = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (folder == nullptr || *folder == '\0')
            folder = std::getenv("XDG_RUNTIME_DIR");
        if (folder == nullptr || *folder == '\0') {
            why = "no runtime folder: XDG_RUNTIME_DIR is not set";
            return false;
        }
        path = std::string(folder) + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        why = "its socket's path is too long: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("no socket: ") + std::strerror(errno);
        return false;
    }
    const int connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(fd);
    if (connected != 0) {
        why = "no PipeWire server at " + path + " (" + std::strerror(error) + ")";
        return false;
    }
    return true;
}

const PipeWireLibrary* PipeWire(std::string* error) {
    return runtime_libraries::OpenOnce<PipeWireLibrary>(
        "libpipewire-0.3.so.0",
        SOUNDPLAYER_FILL_LIBRARY(SOUNDPLAYER_PIPEWIRE_FUNCTIONS, functions.Init(nullptr, nullptr)),
        error);
}

}  // namespace sound::output
