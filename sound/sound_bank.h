// The sound bank: the table of loaded sounds, addressed by sound id, and every operation on them.
//
// Threads: one thread (the window's) calls every operation, one at a time. Nothing here locks.
// Errors: SubscriptOutOfRangeError, OverflowError and PlatformFailureError (sound_errors.h)
// propagate to the caller at once; only InitSound catches, and it ends the program instead.
// A guard that fails (a free entry, a capability the sound lacks) is silent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sound/device.h"

namespace sound {

// 16-bit booleans: True is -1, False is 0. Each test states which comparison it makes.
using Boolean = int16_t;
inline constexpr Boolean True = -1;
inline constexpr Boolean False = 0;

// A sound id: the index of a sound's entry in the table.
using SoundIndex = int16_t;
inline constexpr int kMaxSoundEntries = 32768;

inline constexpr const char* kStatusEmpty = "empty";
inline constexpr const char* kStatusStopped = "stopped";
inline constexpr const char* kStatusPlaying = "playing";
inline constexpr const char* kStatusPaused = "paused";

// One loaded sound. Flags hold whatever CreateSound's caller passed; nothing normalises them.
struct SoundEntry {
    BufferRef Buffer;     // the entry's one reference to its buffer; may be empty
    std::string Status;   // "empty", "stopped", "playing" or "paused"
    int32_t EventId = 0;  // end-of-playback event handle; 0 = none
    Boolean VolumeControl = False;
    Boolean FrequencyControl = False;
    Boolean PanControl = False;
    Boolean Looping = False;
    Boolean AutoDelete = False;
    std::string FileName;
    Boolean FromFile = False;
    Boolean FromResource = False;
    Boolean IsFree = False;
};

// Called when InitSound fails, to show the message; the program then ends with status 1 (a
// reporter that throws, as tests' do, leaves through its exception instead). The default writes
// the message to standard error.
using StartupFailureReporter = std::function<void(const std::string& message)>;

inline constexpr const char* kStartupFailureMessage = "Unable to initialize DirectSound.";

class SoundBank {
  public:
    // programFolder is the folder of the program's own file; sound files are looked up in its
    // "data" folder. An empty reporter means the default one.
    SoundBank(DirectX7Factory dxFactory, std::string programFolder,
              StartupFailureReporter startupFailureReporter = {});

    SoundBank(const SoundBank&) = delete;
    SoundBank& operator=(const SoundBank&) = delete;

    // ---- Start-up and creation ----

    // Opens the default device at priority level for the window and creates the table with one
    // free entry. On any failure the start-up failure reporter runs and the program ends: this is
    // the one place where the sound layer ends it.
    void InitSound(int32_t hWnd);

    // Loads one sound into a new buffer with the chosen capabilities and returns its id. With
    // AutoDelete -1 an event aimed at eventTarget fires when the buffer's playback stops.
    // A request with neither FromFile nor FromResource -1 is refused (PlatformFailureError,
    // DEVICE_INVALID_ARGUMENT) before anything changes. A failing device call leaves the entry
    // taken, in use, as far as it was filled.
    SoundIndex CreateSound(const std::string& FileName, Boolean FromFile, Boolean FromResource,
                           Boolean AutoDelete, Boolean FrequencyControl, Boolean PanControl,
                           Boolean VolumeControl, Boolean Looping, DirectXEvent* EventTarget);

    // ---- Table operations ----

    // Destroys the entry's event (if it has one), drops its buffer and marks it free. No Stop.
    void DeleteSound(SoundIndex id);
    // DeleteSound for every entry, in ascending order; stops at the first failure.
    void DeleteAllSounds();
    // The lowest id whose EventId equals handle, or the number of entries when none does.
    SoundIndex LookupSoundByEvent(int32_t handle);

    // ---- Playback and live parameters ----

    void PlaySound(SoundIndex id);
    void StopSound(SoundIndex id);
    void PauseSound(SoundIndex id);
    void SetSoundVolume(SoundIndex id, int32_t volume);
    void SetSoundPan(SoundIndex id, int32_t pan);
    void SetSoundFrequency(SoundIndex id, int32_t frequency);
    // The buffer's frequency; 0 for a free entry or a sound without frequency control.
    int32_t GetSoundFrequency(SoundIndex id);

    // ---- Inspection (tests, diagnostics) ----

    bool HasTable() const noexcept { return sounds_.has_value(); }
    // The table; throws SubscriptOutOfRangeError before InitSound.
    const std::vector<SoundEntry>& Sounds() const;

  private:
    SoundEntry& CheckedEntry(SoundIndex id);
    // The entry an operation on one sound may act on, or null when a guard fails.
    SoundEntry* PlayableEntry(SoundIndex id);
    SoundIndex TakeEntry();
    DirectX7& Dx();
    int32_t UpperBound();

    DirectX7Factory dxFactory_;
    std::string programFolder_;
    StartupFailureReporter startupFailureReporter_;

    std::shared_ptr<DirectX7> dx_;
    std::shared_ptr<DirectSound> ds_;
    std::optional<std::vector<SoundEntry>> sounds_;
};

// The folder that holds the running program's own file: from /proc, or where /proc is not
// mounted from the path the program was started by (resolved against the working folder, so
// ask before changing it). Empty when neither tells, never the working folder.
std::string RunningProgramFolder();

}  // namespace sound
