#include "sound/runtime_libraries/runtime_library.h"

namespace sound::runtime_libraries {

RuntimeLibrary::RuntimeLibrary(const char* soname) : soname_(soname) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        error_ = reason != nullptr ? reason : "cannot open " + soname_;
    }
}

}  // namespace sound::runtime_libraries
