// An object of a library opened at run time, held by its owner: it goes with its handle, through
// Release and the library's table that the handle holds (the library has no functions to link).
#pragma once

#include <memory>

namespace sound::output {

template <typename Library, typename Object, void (*Release)(const Library&, Object*)>
struct LibraryRelease {
    const Library* library = nullptr;
    void operator()(Object* object) const { Release(*library, object); }
};

template <typename Library, typename Object, void (*Release)(const Library&, Object*)>
using LibraryHandle = std::unique_ptr<Object, LibraryRelease<Library, Object, Release>>;

// Where one function of the table gives the object back: Free, a member of the table.
template <typename Library, typename Object, auto Free>
void ReleaseThrough(const Library& library, Object* object) {
    static_cast<void>((library.*Free)(object));
}

template <typename Library, typename Object, auto Free>
using LibraryObject = LibraryHandle<Library, Object, ReleaseThrough<Library, Object, Free>>;

// Gives the object back while the handle still holds it, then empties the handle. For an object
// whose release waits for a callback of the library's own thread that reads the handle (a reset
// would empty the handle first, and that callback would read null).
template <typename Handle>
void ReleaseInPlace(Handle& handle) {
    if (handle == nullptr)
        return;
    handle.get_deleter()(handle.get());
    static_cast<void>(handle.release());
}

}  // namespace sound::output
