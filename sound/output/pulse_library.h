// libpulse's calls, opened at run time as SDL2 is (sdl_audio_library.h): where no PulseAudio is
// installed the program still starts, and start-up never waits for it.
#pragma once

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <string>

#include "sound/runtime_libraries/runtime_library.h"

namespace sound::output {

#define SOUNDPLAYER_PULSE_FUNCTIONS(X)                              \
    X(MainloopNew, pa_threaded_mainloop_new)                        \
    X(MainloopFree, pa_threaded_mainloop_free)                      \
    X(MainloopStart, pa_threaded_mainloop_start)                    \
    X(MainloopStop, pa_threaded_mainloop_stop)                      \
    X(MainloopLock, pa_threaded_mainloop_lock)                      \
    X(MainloopUnlock, pa_threaded_mainloop_unlock)                  \
    X(MainloopApi, pa_threaded_mainloop_get_api)                    \
    X(ProplistNew, pa_proplist_new)                                 \
    X(ProplistSets, pa_proplist_sets)                               \
    X(ProplistFree, pa_proplist_free)                               \
    X(ContextNew, pa_context_new_with_proplist)                     \
    X(ContextSetStateCallback, pa_context_set_state_callback)       \
    X(ContextConnect, pa_context_connect)                           \
    X(ContextState, pa_context_get_state)                           \
    X(ContextErrno, pa_context_errno)                               \
    X(ContextDisconnect, pa_context_disconnect)                     \
    X(ContextUnref, pa_context_unref)                               \
    X(StreamNew, pa_stream_new_with_proplist)                       \
    X(StreamSetStateCallback, pa_stream_set_state_callback)         \
    X(StreamSetWriteCallback, pa_stream_set_write_callback)         \
    X(StreamSetUnderflowCallback, pa_stream_set_underflow_callback) \
    X(StreamConnectPlayback, pa_stream_connect_playback)            \
    X(StreamState, pa_stream_get_state)                             \
    X(StreamSampleSpec, pa_stream_get_sample_spec)                  \
    X(StreamBufferAttr, pa_stream_get_buffer_attr)                  \
    X(StreamSetBufferAttr, pa_stream_set_buffer_attr)               \
    X(StreamBeginWrite, pa_stream_begin_write)                      \
    X(StreamWrite, pa_stream_write)                                 \
    X(StreamCork, pa_stream_cork)                                   \
    X(StreamFlush, pa_stream_flush)                                 \
    X(StreamWritableSize, pa_stream_writable_size)                  \
    X(StreamDisconnect, pa_stream_disconnect)                       \
    X(StreamUnref, pa_stream_unref)                                 \
    X(OperationUnref, pa_operation_unref)                           \
    X(StrError, pa_strerror)

struct PulseLibrary {
    SOUNDPLAYER_PULSE_FUNCTIONS(SOUNDPLAYER_LIBRARY_MEMBER)
};

// The library, opened on the first call; nullptr when it cannot be, with the reason in *error.
// Thread-safe. Never closed.
const PulseLibrary* Pulse(std::string* error = nullptr);

}  // namespace sound::output
