#include "sound/decoding/sndfile_library.h"

#include "sound/runtime_libraries/runtime_library.h"

namespace sound::decoding {

const SndfileLibrary* Sndfile(std::string* error) {
    return runtime_libraries::OpenOnce<SndfileLibrary>(
        "libsndfile.so.1", SOUNDPLAYER_FILL_LIBRARY(SOUNDPLAYER_SNDFILE_FUNCTIONS, ), error);
}

}  // namespace sound::decoding
