// The sound device interface: the only way the sound bank reaches audio hardware.
//
// The calls, their arguments and the effects the bank relies on are fixed; the program installs a
// real implementation (our device layer, sound/device_objects/: a software mixer played through
// the output the program gives it), tests install a recording double.
//
// Threads: every call is made on the window's thread, one at a time. Implementations may run
// their own threads behind it, but never call back into the bank.
//
// Failure: every call returns a DeviceResult. A non-zero Code is a failure; the caller raises the
// platform-failure error with that code at once and does not retry. Out-parameters are only
// written on success.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace sound {

// ---- Constants -----------------------------------------------------------------------------

inline constexpr int32_t DSSCL_PRIORITY = 2;
inline constexpr int32_t DSBCAPS_CTRLFREQUENCY = 0x20;
inline constexpr int32_t DSBCAPS_CTRLPAN = 0x40;
inline constexpr int32_t DSBCAPS_CTRLVOLUME = 0x80;
inline constexpr int32_t DSBCAPS_CTRLPOSITIONNOTIFY = 0x100;
inline constexpr int32_t DSBPLAY_LOOPING = 1;
inline constexpr int32_t DSBPN_OFFSETSTOP = -1;  // "when playback stops"
inline constexpr int16_t WAVE_FORMAT_PCM = 1;

// Parameter units and limits.
inline constexpr int32_t DSBVOLUME_MIN = -10000;  // hundredths of a decibel; -10000 is silence
inline constexpr int32_t DSBVOLUME_MAX = 0;
inline constexpr int32_t DSBPAN_LEFT = -10000;
inline constexpr int32_t DSBPAN_RIGHT = 10000;
inline constexpr int32_t DSBFREQUENCY_MIN = 100;  // samples per second
inline constexpr int32_t DSBFREQUENCY_MAX = 100000;

// ---- Records -------------------------------------------------------------------------------

// 20 bytes; everything but Flags is 0.
struct DSBUFFERDESC {
    int32_t Size = 0;
    int32_t Flags = 0;
    int32_t BufferBytes = 0;
    int32_t Reserved = 0;
    int32_t Format = 0;
};
static_assert(sizeof(DSBUFFERDESC) == 20);

struct WAVEFORMATEX {
    int16_t FormatTag = 0;
    int16_t Channels = 0;
    int32_t SamplesPerSec = 0;
    int32_t AvgBytesPerSec = 0;
    int16_t BlockAlign = 0;
    int16_t BitsPerSample = 0;
    int16_t ExtraSize = 0;
};

struct DSBPOSITIONNOTIFY {
    int32_t Offset = 0;
    int32_t EventNotify = 0;
};
static_assert(sizeof(DSBPOSITIONNOTIFY) == 8);

// ---- Failure codes -------------------------------------------------------------------------

// Distinct codes so that a message can say what went wrong. 0 is success.
enum DeviceCode : int32_t {
    DEVICE_OK = 0,
    DEVICE_INVALID_ARGUMENT = 1,     // a value outside its range, a null target, a bad count
    DEVICE_CONTROL_UNAVAILABLE = 2,  // the buffer was not created with that control
    DEVICE_NO_DEVICE = 3,            // no audio output could be opened
    DEVICE_OUT_OF_MEMORY = 4,        // an allocation failed or a size is beyond any real sound
    DEVICE_FILE_NOT_FOUND = 5,       // no such file, or no such built-in sound
    DEVICE_UNSUPPORTED_FORMAT = 6,   // not a sound file, or a sound we cannot play
    DEVICE_UNKNOWN_EVENT = 7,        // an event handle that was never created or is destroyed
    DEVICE_BUFFER_NOT_STOPPED = 8,   // the call needs a stopped buffer
    DEVICE_READ_FAILED = 9,          // the file exists but could not be read
    DEVICE_EMPTY_SOUND = 10,         // the file holds no sound frames
    DEVICE_TOO_MANY_CHANNELS = 11,   // more than two channels
    DEVICE_NO_THREAD = 12,           // a thread could not start: the user's limit of processes
    DEVICE_NO_ADDRESS_SPACE = 13,    // the process's address space (ulimit -v) is used up
    DEVICE_TOO_MANY_FILES = 14,      // the process's (ulimit -n) or the system's open files
};

// A short English name of a code, for messages ("file not found").
const char* DeviceCodeName(int32_t code) noexcept;

struct DeviceResult {
    int32_t Code = DEVICE_OK;
    std::string Detail;  // what failed, in words; empty on success

    bool Failed() const noexcept { return Code != DEVICE_OK; }
    static DeviceResult Ok() { return {}; }
    static DeviceResult Fail(int32_t code, std::string detail) { return {code, std::move(detail)}; }
};

// Why a thread did not start, from the error its creation threw (std::system_error's code):
// the C library reports a stack it could not map as EAGAIN too, so this tries to map one of the
// size a new thread takes to tell a used-up address space from the limit of processes. Detail:
// `what` (unless empty) and the cause in words.
DeviceResult ThreadStartFailure(int errorNumber, const std::string& what);

// The code of a failed open(2) or read(2) by its errno: too many files, else `otherwise`.
int32_t FileErrorCode(int errorNumber, int32_t otherwise) noexcept;

// ---- Interfaces ----------------------------------------------------------------------------

// The receiver of end-of-playback notifications. DXCallback runs on the thread that the program
// chose for delivery (the window's thread in the player), never on the audio thread.
class DirectXEvent {
  public:
    virtual ~DirectXEvent() = default;
    // A failure result is handed back to the device, which writes it to standard error; nothing
    // else happens.
    virtual DeviceResult DXCallback(int32_t eventid) = 0;
};

class DirectSoundBuffer {
  public:
    virtual ~DirectSoundBuffer() = default;
    // count must be 1 here; the event fires when playback stops.
    virtual DeviceResult SetNotificationPositions(int32_t count,
                                                  const DSBPOSITIONNOTIFY* positions) = 0;
    // Plays from the current position, once (0) or looped (DSBPLAY_LOOPING).
    virtual DeviceResult Play(int32_t flags) = 0;
    // Halts; the position stays where playback stopped.
    virtual DeviceResult Stop() = 0;
    virtual DeviceResult SetCurrentPosition(int32_t position) = 0;
    virtual DeviceResult SetVolume(int32_t volume) = 0;
    virtual DeviceResult SetPan(int32_t pan) = 0;
    virtual DeviceResult SetFrequency(int32_t frequency) = 0;
    virtual DeviceResult GetFrequency(int32_t& frequency) = 0;
};

// Buffers are counted references: dropping the last one releases the buffer.
using BufferRef = std::shared_ptr<DirectSoundBuffer>;

class DirectSound {
  public:
    virtual ~DirectSound() = default;
    virtual DeviceResult SetCooperativeLevel(int32_t windowHandle, int32_t level) = 0;
    // A new, silent buffer holding the sound of the file at path.
    virtual DeviceResult CreateSoundBufferFromFile(const std::string& path,
                                                   const DSBUFFERDESC& description,
                                                   const WAVEFORMATEX& format,
                                                   BufferRef& buffer) = 0;
    // The same, from a sound built into the program; module "" is the program itself.
    virtual DeviceResult CreateSoundBufferFromResource(const std::string& module,
                                                       const std::string& resourceName,
                                                       const DSBUFFERDESC& description,
                                                       const WAVEFORMATEX& format,
                                                       BufferRef& buffer) = 0;
};

class DirectX7 {
  public:
    virtual ~DirectX7() = default;
    // deviceId "" is the default output device.
    virtual DeviceResult DirectSoundCreate(const std::string& deviceId,
                                           std::shared_ptr<DirectSound>& device) = 0;
    // A new non-zero handle whose firing calls target->DXCallback(handle). The target must
    // outlive the event.
    virtual DeviceResult CreateEvent(DirectXEvent* target, int32_t& handle) = 0;
    virtual DeviceResult DestroyEvent(int32_t handle) = 0;
};

// ---- Wiring --------------------------------------------------------------------------------

// Creates the root object on first use. The program installs one that builds the real mixer;
// tests install one that hands out a recording double.
using DirectX7Factory = std::function<std::shared_ptr<DirectX7>()>;

// Delivers every end-of-playback notification that is waiting: DXCallback for each event that
// still exists at that moment (so a destroyed event is never delivered). Safe to call any number
// of times, also with nothing waiting, and after the device is gone.
using NotificationFlush = std::function<void()>;

// How a device reaches the thread that owns the events. The device calls the waker on a thread of
// its own, once for each batch of notifications (no second call until the flush has run); the
// waker returns at once and makes the owner's thread run the flush soon. A device given no waker
// runs the flush on its own thread.
using NotificationWaker = std::function<void(NotificationFlush flush)>;

// Keeps the caller's program alive while a long call waits (a large sound decoding on a thread
// of its own): called on the calling thread every few milliseconds while the call waits, then
// once with finished true. It may repaint, and must not make calls on the device.
using WaitPump = std::function<void(bool finished)>;

}  // namespace sound
