// libpipewire's objects held by their owners: each goes with its handle. The library is opened at
// run time, so each deleter holds its table (pipewire_library.h).
#pragma once

#include <memory>

#include "sound/output/pipewire_library.h"

namespace sound::output {

// Stops the thread loop's thread, then destroys it. Never under its lock.
struct PipeWireLoopDestroy {
    const PipeWireLibrary* pw;
    void operator()(pw_thread_loop* loop) const {
        pw->ThreadLoopStop(loop);
        pw->ThreadLoopDestroy(loop);
    }
};
// The context, the core and the stream go under the thread loop's lock; the stream's going
// removes its listeners, the core's owner removes its own first.
struct PipeWireContextDestroy {
    const PipeWireLibrary* pw;
    void operator()(pw_context* context) const { pw->ContextDestroy(context); }
};
struct PipeWireCoreDisconnect {
    const PipeWireLibrary* pw;
    void operator()(pw_core* core) const { pw->CoreDisconnect(core); }
};
struct PipeWireStreamDestroy {
    const PipeWireLibrary* pw;
    void operator()(pw_stream* stream) const { pw->StreamDestroy(stream); }
};

using PipeWireLoopHandle = std::unique_ptr<pw_thread_loop, PipeWireLoopDestroy>;
using PipeWireContextHandle = std::unique_ptr<pw_context, PipeWireContextDestroy>;
using PipeWireCoreHandle = std::unique_ptr<pw_core, PipeWireCoreDisconnect>;
using PipeWireStreamHandle = std::unique_ptr<pw_stream, PipeWireStreamDestroy>;

}  // namespace sound::output
