#include "sound/mixer/sndfile_library.h"

#include "sound/mixer/runtime_library.h"

namespace sound::mixer {

namespace {

bool Fill(RuntimeLibrary& library, SndfileLibrary& f) {
    return library.Find("sf_open_fd", f.OpenFd) && library.Find("sf_open_virtual", f.OpenVirtual) &&
           library.Find("sf_readf_float", f.ReadfFloat) && library.Find("sf_close", f.Close) &&
           library.Find("sf_error", f.Error) && library.Find("sf_strerror", f.StrError);
}

}  // namespace

const SndfileLibrary* Sndfile(std::string* error) {
    return OpenOnce<SndfileLibrary>("libsndfile.so.1", Fill, error);
}

}  // namespace sound::mixer
