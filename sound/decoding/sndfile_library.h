// libsndfile's calls, opened at run time (see runtime_library.h): with its codecs (FLAC, Vorbis,
// Opus, MPEG) it is a tree of libraries that start-up need not map before main.
#pragma once

#include <sndfile.h>

#include <string>

#include "sound/runtime_libraries/runtime_library.h"

namespace sound::decoding {

// Every function the table holds, as X(member, libsndfile's name): one list for the table and its
// filling.
#define SOUNDPLAYER_SNDFILE_FUNCTIONS(X) \
    X(OpenFd, sf_open_fd)                \
    X(OpenVirtual, sf_open_virtual)      \
    X(ReadfFloat, sf_readf_float)        \
    X(Close, sf_close)                   \
    X(Error, sf_error)                   \
    X(StrError, sf_strerror)

struct SndfileLibrary {
    SOUNDPLAYER_SNDFILE_FUNCTIONS(SOUNDPLAYER_LIBRARY_MEMBER)
};

// The library, opened on the first call (which the others wait for); nullptr when it cannot be
// opened or lacks one of the functions, with the reason in *error. Thread-safe. Never closed.
const SndfileLibrary* Sndfile(std::string* error = nullptr);

}  // namespace sound::decoding
