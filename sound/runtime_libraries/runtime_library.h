// Libraries opened at run time instead of linked: what the dynamic loader maps and relocates
// before main lies on the path from exec to the window. Opened once, never closed.
#pragma once

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace sound::runtime_libraries {

class RuntimeLibrary {
  public:
    // Opens the library (RTLD_NOW: a missing symbol fails here, not at a call).
    explicit RuntimeLibrary(const char* soname);

    bool ok() const { return handle_ != nullptr && error_.empty(); }
    // Why it could not be opened, or which function it lacks.
    const std::string& error() const { return error_; }

    // Sets function to the library's function of that name; false (and error()) when missing.
    template <typename Function>
    bool Find(const char* name, Function& function) {
        if (handle_ == nullptr)
            return false;
        void* symbol = dlsym(handle_, name);
        if (symbol == nullptr) {
            error_ = soname_ + " has no " + name;
            return false;
        }
        function = reinterpret_cast<Function>(symbol);
        return true;
    }

  private:
    std::string soname_;
    void* handle_ = nullptr;
    std::string error_;
};

// A library's table is an X-macro list of (member, function) pairs. In the table's struct, a
// member per function, of the function's own type:
#define SOUNDPLAYER_LIBRARY_MEMBER(member, function) decltype(&function) member;
// In its Fill: finds the function into `functions.member`, or returns false.
#define SOUNDPLAYER_FIND_LIBRARY_FUNCTION(member, function) \
    if (!library.Find(#function, functions.member))         \
        return false;
// The Fill of OpenOnce that finds every function of the list, then runs `then` (a statement, or
// nothing) on the filled table.
#define SOUNDPLAYER_FILL_LIBRARY(LIST, then)                                           \
    [](::sound::runtime_libraries::RuntimeLibrary& library, auto& functions) -> bool { \
        LIST(SOUNDPLAYER_FIND_LIBRARY_FUNCTION)                                        \
        then;                                                                          \
        return true;                                                                   \
    }

// A table of a library's functions, filled once per process by the first caller (the others
// wait for it): nullptr when the library or a function is missing, with the reason in *error.
// Fill finds every function of the table in the library and returns false at the first missing.
template <typename Functions>
const Functions* OpenOnce(const char* soname, bool (*fill)(RuntimeLibrary&, Functions&),
                          std::string* error) {
    struct Opened {
        Functions functions{};
        bool ok = false;
        std::string error;
    };
    static std::once_flag once;
    static Opened& opened = *new Opened;  // never destroyed: the library's threads may outlive main
    std::call_once(once, [&] {
        RuntimeLibrary library(soname);
        opened.ok = fill(library, opened.functions) && library.ok();
        opened.error = library.error();
    });
    if (!opened.ok) {
        if (error != nullptr)
            *error = opened.error;
        return nullptr;
    }
    return &opened.functions;
}

}  // namespace sound::runtime_libraries
