// Our implementation of the sound device interface: the software mixer, played through SDL2 on
// the default output device, with sounds read by libsndfile.
//
// Threads: the window's thread makes every interface call; behind it run the output's audio
// thread and the device's service thread (output_service.h).
//
// Notifications: the stop notification fires when a non-looping buffer plays to its end by
// itself; an explicit Stop never fires it, nor does a looping buffer. The end is handed to the
// event registry, which wakes the owner's thread through the waker and delivers it there
// (event_registry.h); an event destroyed before delivery is never delivered.
//
// Units of the buffer calls: SetCurrentPosition takes a byte offset counted in 16-bit stereo
// frames (4 bytes a frame) of the sound at its own rate; only multiples of 4 within the sound
// are accepted. Volume -10000..0, pan -10000..10000, frequency 100..100000; anything else fails
// with DEVICE_INVALID_ARGUMENT. A call on a control the buffer was not created with fails with
// DEVICE_CONTROL_UNAVAILABLE. SetNotificationPositions takes exactly one DSBPN_OFFSETSTOP entry
// and needs a stopped buffer (DEVICE_BUFFER_NOT_STOPPED otherwise). No call waits on the audio
// server (output_service.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "sound/device.h"
#include "sound/output/output_backend.h"
#include "sound/resampling/interpolation.h"

namespace sound::device_objects {

struct DeviceOptions {
    // Frames per SDL period: 21.3 ms at 48 kHz, which plays without dropouts also on a busy
    // machine where the period is the output's whole buffer (SDL's PipeWire driver, ALSA).
    int32_t periodFrames = 1024;
    // Through SDL's PipeWire driver (the default where a PipeWire server runs) the period starts
    // at periodFrames and halves, down to this, as the output's callbacks prove they come on time
    // for the shorter one (adaptive_period.h; the latencies: docs/benchmarks.md).
    int32_t shortestPeriodFrames = 256;
    // Through PulseAudio, the server's buffer: two such periods (sdl_output.h).
    int32_t pulseBufferMs = 43;
    // Asked of the device when it reports no rate of its own.
    int32_t fallbackRate = 48000;
    resampling::Interpolation interpolation = resampling::Interpolation::BandLimited;
    // Silence rendered after which the output closes until something is to sound again (so that
    // an idle program lets the machine sleep); zero keeps it open.
    std::chrono::milliseconds closeWhenQuietFor{1000};
    // The output to play through, for one device: the program chooses it (app/player.cpp). When
    // null, SDL2's (periodFrames, fallbackRate), made for each device: what tests and benchmarks
    // that play through SDL2 take.
    std::shared_ptr<output::OutputBackend> output;
    // Given, a sound file decodes on a thread of its own while this runs on the caller's.
    WaitPump whileLoading;
};

// The factory for SoundBank: it creates the root object of our device layer. Creating the
// factory starts opening the audio system's libraries on a thread of their own, so that the work
// overlaps the program's own start; the first DirectSoundCreate waits for it.
DirectX7Factory DirectXFactory(NotificationWaker waker = {}, DeviceOptions options = {});

}  // namespace sound::device_objects
