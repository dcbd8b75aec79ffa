// libpulse's objects held by their owners: each goes with its handle. The library is opened at
// run time, so each deleter holds its table (pulse_library.h).
#pragma once

#include <memory>

#include "sound/output/pulse_library.h"

namespace sound::output {

// Stops the main loop's thread (the audio thread), then frees it. Never under its lock.
struct PulseLoopFree {
    const PulseLibrary* pa;
    void operator()(pa_threaded_mainloop* loop) const {
        pa->MainloopStop(loop);
        pa->MainloopFree(loop);
    }
};
// The context and the stream go under the main loop's lock, their callbacks removed first: no
// callback of theirs runs once they are gone.
struct PulseContextDrop {
    const PulseLibrary* pa;
    void operator()(pa_context* context) const {
        pa->ContextSetStateCallback(context, nullptr, nullptr);
        pa->ContextDisconnect(context);
        pa->ContextUnref(context);
    }
};
struct PulseStreamDrop {
    const PulseLibrary* pa;
    void operator()(pa_stream* stream) const {
        pa->StreamSetStateCallback(stream, nullptr, nullptr);
        pa->StreamSetWriteCallback(stream, nullptr, nullptr);
        pa->StreamSetUnderflowCallback(stream, nullptr, nullptr);
        pa->StreamDisconnect(stream);
        pa->StreamUnref(stream);
    }
};
struct PulseProplistFree {
    const PulseLibrary* pa;
    void operator()(pa_proplist* properties) const { pa->ProplistFree(properties); }
};

using PulseLoopHandle = std::unique_ptr<pa_threaded_mainloop, PulseLoopFree>;
using PulseContextHandle = std::unique_ptr<pa_context, PulseContextDrop>;
using PulseStreamHandle = std::unique_ptr<pa_stream, PulseStreamDrop>;
using PulseProplistHandle = std::unique_ptr<pa_proplist, PulseProplistFree>;

// An operation's reference, given back at once: the outputs never wait for one.
inline void Unref(const PulseLibrary& pa, pa_operation* operation) {
    if (operation != nullptr)
        pa.OperationUnref(operation);
}

}  // namespace sound::output
