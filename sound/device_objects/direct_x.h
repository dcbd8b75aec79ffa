// Our implementation of the sound device interface: sounds read by libsndfile, resampled and mixed
// by our own mixer, and played through whichever output the program gives it (DeviceOptions).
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
#include <functional>
#include <memory>

#include "sound/device.h"
#include "sound/output/output_backend.h"
#include "sound/resampling/interpolation.h"

namespace sound::device_objects {

// Makes the output one device plays through; null when it can make none.
using OutputMaker = std::function<std::shared_ptr<output::OutputBackend>()>;

struct DeviceOptions {
    // The mixer's rate until an output opens and names its own.
    int32_t fallbackRate = 48000;
    resampling::Interpolation interpolation = resampling::Interpolation::BandLimited;
    // Silence rendered after which the output closes until something is to sound again (so that
    // an idle program lets the machine sleep); zero keeps it open.
    std::chrono::milliseconds closeWhenQuietFor{1000};
    // Called once by each DirectSoundCreate, on the window's thread: the program chooses the
    // output (app/player.cpp), and starts opening its libraries itself. Without one, or when it
    // makes none, DirectSoundCreate fails with DEVICE_NO_DEVICE.
    OutputMaker makeOutput;
    // Given, a sound file decodes on a thread of its own while this runs on the caller's.
    WaitPump whileLoading;
};

// The factory for SoundBank: it creates the root object of our device layer.
DirectX7Factory DirectXFactory(NotificationWaker waker = {}, DeviceOptions options = {});

}  // namespace sound::device_objects
