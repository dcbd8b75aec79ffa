// libpipewire's calls, opened at run time as SDL2 is (sdl_audio_library.h): where no PipeWire is
// installed the program still starts, and start-up never waits for it. (What the headers define
// inline, the audio format's description and the proxies' methods, needs no library.)
#pragma once

#include <pipewire/pipewire.h>

#include <string>

#include "sound/runtime_libraries/runtime_library.h"

namespace sound::output {

#define SOUNDPLAYER_PIPEWIRE_FUNCTIONS(X)                  \
    X(Init, pw_init)                                       \
    X(ThreadLoopNew, pw_thread_loop_new)                   \
    X(ThreadLoopDestroy, pw_thread_loop_destroy)           \
    X(ThreadLoopStart, pw_thread_loop_start)               \
    X(ThreadLoopStop, pw_thread_loop_stop)                 \
    X(ThreadLoopLock, pw_thread_loop_lock)                 \
    X(ThreadLoopUnlock, pw_thread_loop_unlock)             \
    X(ThreadLoopGetLoop, pw_thread_loop_get_loop)          \
    X(PropertiesNew, pw_properties_new)                    \
    X(ContextNew, pw_context_new)                          \
    X(ContextDestroy, pw_context_destroy)                  \
    X(ContextConnect, pw_context_connect)                  \
    X(CoreDisconnect, pw_core_disconnect)                  \
    X(StreamNew, pw_stream_new)                            \
    X(StreamAddListener, pw_stream_add_listener)           \
    X(StreamConnect, pw_stream_connect)                    \
    X(StreamSetActive, pw_stream_set_active)               \
    X(StreamUpdateProperties, pw_stream_update_properties) \
    X(StreamDequeueBuffer, pw_stream_dequeue_buffer)       \
    X(StreamQueueBuffer, pw_stream_queue_buffer)           \
    X(StreamDestroy, pw_stream_destroy)

struct PipeWireLibrary {
    SOUNDPLAYER_PIPEWIRE_FUNCTIONS(SOUNDPLAYER_LIBRARY_MEMBER)
};

// Whether a PipeWire server can answer: its socket ($PIPEWIRE_REMOTE, else pipewire-0, in
// $PIPEWIRE_RUNTIME_DIR or $XDG_RUNTIME_DIR, as libpipewire finds it) takes a connection. Else
// false and why, in words ("no runtime folder: XDG_RUNTIME_DIR is not set"). Checked before
// the library is loaded or its driver in SDL2 tried: they would print their own noise.
bool PipeWireServerAnswers(std::string& why);

// The library, opened and initialised on the first call; nullptr when it cannot be, with the
// reason in *error. Thread-safe. Never closed.
const PipeWireLibrary* PipeWire(std::string* error = nullptr);

}  // namespace sound::output
