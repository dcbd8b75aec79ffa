// Our implementation of the sound device interface: the software mixer, played through SDL2 on
// the default output device, with sounds read by libsndfile.
//
// Threads:
// - the window's thread makes every interface call;
// - SDL's audio thread runs the mixer (never blocks, allocates, frees or does I/O);
// - one service thread per device frees released buffers, turns ended playbacks into
//   notifications, and watches the output: when the device is lost (server restart, headset
//   unplugged) it closes it, keeps the mixer's state, and reopens the default device as soon as
//   it can. Calls keep working meanwhile.
//
// Notifications: the stop notification fires when a non-looping buffer plays to its end by
// itself; an explicit Stop never fires it, nor does a looping buffer. The service thread hands
// each one to the installed NotificationPoster, which must run the task on the program's own
// thread (the player posts it into the window's event loop); without a poster the task runs on
// the service thread. The task calls DXCallback only if the event still exists when it runs, so an
// event destroyed before delivery is never delivered.
//
// Units of the buffer calls: SetCurrentPosition takes a byte offset counted in 16-bit stereo
// frames (4 bytes a frame) of the sound at its own rate; only multiples of 4 within the sound
// are accepted. Volume -10000..0, pan -10000..10000, frequency 100..100000; anything else fails
// with DEVICE_INVALID_ARGUMENT. A call on a control the buffer was not created with fails with
// DEVICE_CONTROL_UNAVAILABLE. SetNotificationPositions takes exactly one DSBPN_OFFSETSTOP entry
// and needs a stopped buffer (DEVICE_BUFFER_NOT_STOPPED otherwise).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "sound/device.h"
#include "sound/mixer/resampler.h"
#include "sound/sound_bank.h"

namespace sound::mixer {

// Runs task on the program's chosen thread, later or at once.
using NotificationPoster = std::function<void(std::function<void()> task)>;

struct OutputOptions {
    // Frames per SDL period (21.3 ms at 48 kHz). Through a PulseAudio server 256 and 512 played
    // clean on a quiet machine, but 512 dropped a 5 ms window in a sanitizer build on a busy one,
    // as it was seen to elsewhere; 1024 never did. The end-to-end test plays at this default.
    int32_t periodFrames = 1024;
    // Asked of the device when it reports no rate of its own.
    int32_t fallbackRate = 48000;
    Interpolation interpolation = Interpolation::BandLimited;
    // For latency measurements: when set and holding 0, the audio thread stores the
    // steady_clock time (ns) at which it hands the device its first non-silent period.
    std::atomic<int64_t>* firstSoundProbe = nullptr;
};

std::shared_ptr<DirectX7> CreateMixerDirectX(NotificationPoster poster = {},
                                             OutputOptions options = {});

// A factory for SoundBank that creates the root object above.
DirectX7Factory MixerDirectXFactory(NotificationPoster poster = {}, OutputOptions options = {});

// Starts opening the audio system's libraries on a thread of their own and returns at once, so
// that the work overlaps the program's own start; the first DirectSoundCreate waits for it.
// Optional: without it DirectSoundCreate opens them itself.
void StartOpeningAudioSystem();

}  // namespace sound::mixer
