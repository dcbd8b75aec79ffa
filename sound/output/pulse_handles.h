// libpulse's objects held by their owners (library_handle.h).
#pragma once

#include "sound/output/library_handle.h"
#include "sound/output/pulse_library.h"

namespace sound::output {

// The context and the stream go under the main loop's lock, their callbacks removed first: none
// of theirs runs once they are gone.
inline void DisconnectAndUnref(const PulseLibrary& pa, pa_context* context) {
    pa.ContextSetStateCallback(context, nullptr, nullptr);
    pa.ContextDisconnect(context);
    pa.ContextUnref(context);
}
inline void DisconnectAndUnref(const PulseLibrary& pa, pa_stream* stream) {
    pa.StreamSetStateCallback(stream, nullptr, nullptr);
    pa.StreamSetWriteCallback(stream, nullptr, nullptr);
    pa.StreamSetUnderflowCallback(stream, nullptr, nullptr);
    pa.StreamDisconnect(stream);
    pa.StreamUnref(stream);
}
using PulseContextHandle = LibraryHandle<PulseLibrary, pa_context, DisconnectAndUnref>;
using PulseStreamHandle = LibraryHandle<PulseLibrary, pa_stream, DisconnectAndUnref>;
using PulseProplistHandle = LibraryObject<PulseLibrary, pa_proplist, &PulseLibrary::ProplistFree>;

// An operation's reference, given back at once: the output never waits for one.
inline void Unref(const PulseLibrary& pa, pa_operation* operation) {
    if (operation != nullptr)
        pa.OperationUnref(operation);
}

}  // namespace sound::output
