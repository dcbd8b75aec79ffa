// libsndfile's calls, opened at run time (see runtime_library.h): with its codecs (FLAC, Vorbis,
// Opus, MPEG) it is a tree of libraries that start-up need not map before main.
#pragma once

#include <sndfile.h>

#include <string>

namespace sound::mixer {

struct SndfileLibrary {
    decltype(&sf_open_fd) OpenFd;
    decltype(&sf_open_virtual) OpenVirtual;
    decltype(&sf_readf_float) ReadfFloat;
    decltype(&sf_close) Close;
    decltype(&sf_error) Error;
    decltype(&sf_strerror) StrError;
};

// The library, opened on the first call (which the others wait for); nullptr when it cannot be
// opened, with the reason in *error. Thread-safe. Never closed.
const SndfileLibrary* Sndfile(std::string* error = nullptr);

}  // namespace sound::mixer
