#include "sound/decoding/byte_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace sound::decoding {

int64_t ByteSource::ReadAt(int64_t at, unsigned char* out, int64_t count) const {
    if (at < 0 || at >= size_ || count <= 0)
        return 0;
    count = std::min(count, size_ - at);
    if (fd_ < 0) {
        std::memcpy(out, bytes_.data() + at, static_cast<size_t>(count));
        return count;
    }
    int64_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, out + done, static_cast<size_t>(count - done), at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

}  // namespace sound::decoding
