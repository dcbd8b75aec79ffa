#include "sound/decoding/sndfile_library.h"

#include "sound/runtime_libraries/runtime_library.h"

namespace sound::decoding {

namespace {

bool Fill(runtime_libraries::RuntimeLibrary& library, SndfileLibrary& functions) {
    SOUNDPLAYER_SNDFILE_FUNCTIONS(SOUNDPLAYER_FIND_LIBRARY_FUNCTION)
    return true;
}

}  // namespace

const SndfileLibrary* Sndfile(std::string* error) {
    return runtime_libraries::OpenOnce<SndfileLibrary>("libsndfile.so.1", Fill, error);
}

}  // namespace sound::decoding
