#include "sound/sound_bank.h"

#include <sys/auxv.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "sound/sound_errors.h"

namespace sound {

namespace {

// Throwing here skips whatever follows in the caller, so a Status assignment placed after a
// checked call records only a change the device accepted.
void Check(const DeviceResult& result, const char* call) {
    if (result.Failed()) {
        throw PlatformFailureError(result.Code, call, result.Detail);
    }
}

void ReportStartupFailureToStderr(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
}

}  // namespace

SoundBank::SoundBank(DirectX7Factory dxFactory, std::string programFolder,
                     StartupFailureReporter startupFailureReporter)
    : dxFactory_(std::move(dxFactory)),
      programFolder_(std::move(programFolder)),
      startupFailureReporter_(startupFailureReporter ? std::move(startupFailureReporter)
                                                     : ReportStartupFailureToStderr) {}

// Runs the factory on first use and keeps the result. A factory that yields null leaves dx_ empty,
// so the next call tries again.
DirectX7& SoundBank::Dx() {
    if (!dx_) {
        dx_ = dxFactory_ ? dxFactory_() : nullptr;
        if (!dx_) {
            throw PlatformFailureError(DEVICE_NO_DEVICE, "DirectX7", "no sound system available");
        }
    }
    return *dx_;
}

const std::vector<SoundEntry>& SoundBank::Sounds() const {
    if (!sounds_) {
        throw SubscriptOutOfRangeError("the sound table does not exist before InitSound");
    }
    return *sounds_;
}

// Gives -1 for an empty table, so loops from 0 to the bound run zero times. Going through Sounds()
// also proves that the table exists, which is why callers may dereference sounds_ directly
// afterwards.
int32_t SoundBank::UpperBound() {
    return static_cast<int32_t>(Sounds().size()) - 1;
}

// The returned reference lasts only until the table grows, because TakeEntry may reallocate the
// vector.
SoundEntry& SoundBank::CheckedEntry(SoundIndex id) {
    const int32_t upper = UpperBound();
    if (id < 0 || id > upper) {
        throw SubscriptOutOfRangeError("sound id " + std::to_string(id) + " is outside 0 to " +
                                       std::to_string(upper));
    }
    return (*sounds_)[static_cast<size_t>(id)];
}

SoundEntry* SoundBank::PlayableEntry(SoundIndex id) {
    SoundEntry& entry = CheckedEntry(id);
    // An entry whose creation failed holds no buffer; no call may reach a missing buffer.
    if (entry.IsFree != 0 || !entry.Buffer) {
        return nullptr;
    }
    return &entry;
}

// ---- Start-up and creation ----------------------------------------------------------------

void SoundBank::InitSound(int32_t hWnd) {
    try {
        DirectX7& dx = Dx();
        std::shared_ptr<DirectSound> device;
        Check(dx.DirectSoundCreate("", device), "DirectSoundCreate");
        ds_ = std::move(device);
        Check(ds_->SetCooperativeLevel(hWnd, DSSCL_PRIORITY), "SetCooperativeLevel");
        std::vector<SoundEntry> table(1);
        table[0].IsFree = True;
        table[0].Status = kStatusEmpty;
        sounds_ = std::move(table);
    } catch (const std::exception& error) {
        // The message box's text is fixed; what failed (for a missing output: each one tried and
        // why it failed) goes to standard error.
        std::fprintf(stderr, "DirectSound Player: %s\n", error.what());
        startupFailureReporter_(kStartupFailureMessage);
        std::exit(EXIT_FAILURE);
    }
}

// Reuses the lowest free slot before growing the table. With entries 0 to 2 all in use, upper is 2
// and the new entry gets id 3. A reused slot stays marked free until CreateSound claims it.
SoundIndex SoundBank::TakeEntry() {
    const int32_t upper = UpperBound();
    for (int32_t i = 0; i <= upper; ++i) {
        if ((*sounds_)[static_cast<size_t>(i)].IsFree == True) {
            return static_cast<SoundIndex>(i);
        }
    }
    // The next id would be upper + 1. At 32768 entries that is 32768, one more than a 16-bit id
    // can hold.
    if (upper + 1 >= kMaxSoundEntries) {
        throw OverflowError("the sound table is full (" + std::to_string(kMaxSoundEntries) +
                            " sounds in use)");
    }
    sounds_->emplace_back();
    return static_cast<SoundIndex>(upper + 1);
}

SoundIndex SoundBank::CreateSound(const std::string& FileName, Boolean FromFile,
                                  Boolean FromResource, Boolean AutoDelete,
                                  Boolean FrequencyControl, Boolean PanControl,
                                  Boolean VolumeControl, Boolean Looping,
                                  DirectXEvent* EventTarget) {
    // Only exactly -1 counts as a request; a flag of 1 is refused like 0.
    if (FromFile != True && FromResource != True) {
        throw PlatformFailureError(DEVICE_INVALID_ARGUMENT, "CreateSound",
                                   "a sound must come from a file or a resource: " + FileName);
    }
    const SoundIndex id = TakeEntry();
    // Bound after TakeEntry, since growing the table could have moved the entries.
    SoundEntry& entry = (*sounds_)[static_cast<size_t>(id)];
    // Claimed before any device call. If one fails, the slot stays in use until DeleteSound
    // releases it.
    entry.IsFree = False;
    entry.FromFile = FromFile;
    entry.FromResource = FromResource;
    entry.FileName = FileName;
    entry.Status = kStatusStopped;
    entry.AutoDelete = AutoDelete;
    entry.FrequencyControl = FrequencyControl;
    entry.Looping = Looping;
    entry.PanControl = PanControl;
    entry.VolumeControl = VolumeControl;

    DSBUFFERDESC description;
    // DirectSound fixes a buffer's controls when it is created, so they must be requested here and
    // cannot be added later.
    if (entry.AutoDelete == True)
        description.Flags |= DSBCAPS_CTRLPOSITIONNOTIFY;
    if (entry.FrequencyControl == True)
        description.Flags |= DSBCAPS_CTRLFREQUENCY;
    if (entry.PanControl == True)
        description.Flags |= DSBCAPS_CTRLPAN;
    if (entry.VolumeControl == True)
        description.Flags |= DSBCAPS_CTRLVOLUME;

    WAVEFORMATEX format;
    format.FormatTag = WAVE_FORMAT_PCM;
    format.Channels = 2;
    format.SamplesPerSec = 22050;
    format.BitsPerSample = 16;
    // 16 / 8 * 2 gives 4 bytes per stereo frame, and the next line makes that 4 * 22050 = 88200
    // bytes per second.
    format.BlockAlign = static_cast<int16_t>(format.BitsPerSample / 8 * format.Channels);
    format.AvgBytesPerSec = format.BlockAlign * format.SamplesPerSec;

    BufferRef buffer;
    // When both source flags are -1, the file wins.
    if (entry.FromFile == True) {
        const std::string path = programFolder_ + "/data/" + entry.FileName;
        Check(ds_->CreateSoundBufferFromFile(path, description, format, buffer),
              "CreateSoundBufferFromFile");
    } else {
        Check(ds_->CreateSoundBufferFromResource("", entry.FileName, description, format, buffer),
              "CreateSoundBufferFromResource");
    }
    entry.Buffer = std::move(buffer);

    if (entry.AutoDelete == True) {
        DirectX7& dx = Dx();
        int32_t handle = 0;
        Check(dx.CreateEvent(EventTarget, handle), "CreateEvent");
        // Stored before the notification is set, so that if that call fails DeleteSound can still
        // find and destroy the event.
        entry.EventId = handle;
        const DSBPOSITIONNOTIFY notification{DSBPN_OFFSETSTOP, entry.EventId};
        Check(entry.Buffer->SetNotificationPositions(1, &notification), "SetNotificationPositions");
    }
    return id;
}

// ---- Table operations ---------------------------------------------------------------------

void SoundBank::DeleteSound(SoundIndex id) {
    SoundEntry& entry = CheckedEntry(id);
    // The event goes first: if destroying it fails, the exception leaves the entry unchanged and
    // the deletion can be repeated. An entry that is already free has AutoDelete cleared and
    // passes straight through, which DeleteAllSounds relies on.
    if (entry.AutoDelete == True && entry.EventId != 0) {
        Check(Dx().DestroyEvent(entry.EventId), "DestroyEvent");
    }
    entry.Buffer.reset();
    entry.AutoDelete = False;
    entry.FrequencyControl = False;
    entry.Looping = False;
    entry.PanControl = False;
    entry.VolumeControl = False;
    entry.FromFile = False;
    // Clearing the handle keeps LookupSoundByEvent from matching this slot if the number is seen
    // again.
    entry.EventId = 0;
    entry.FromResource = False;
    entry.IsFree = True;
    entry.FileName.clear();
    entry.Status = kStatusEmpty;
}

void SoundBank::DeleteAllSounds() {
    // Deletion never shrinks the table, so the bound holds for the whole loop.
    const int32_t upper = UpperBound();
    for (int32_t i = 0; i <= upper; ++i) {
        DeleteSound(static_cast<SoundIndex>(i));
    }
    // The 16-bit loop counter cannot step past the last possible id.
    if (upper + 1 >= kMaxSoundEntries) {
        // Every entry has already been deleted when this is thrown.
        throw OverflowError("the loop over " + std::to_string(kMaxSoundEntries) +
                            " sounds left the 16-bit range");
    }
}

// Free entries are searched too, and they hold 0, so a handle of 0 matches the first entry without
// an event. A miss in a table of three returns 3, an id CheckedEntry rejects.
SoundIndex SoundBank::LookupSoundByEvent(int32_t handle) {
    const int32_t upper = UpperBound();
    for (int32_t i = 0; i <= upper; ++i) {
        if ((*sounds_)[static_cast<size_t>(i)].EventId == handle) {
            return static_cast<SoundIndex>(i);
        }
    }
    if (upper + 1 >= kMaxSoundEntries) {
        throw OverflowError("no sound holds event " + std::to_string(handle) + " and " +
                            std::to_string(kMaxSoundEntries) + " is not a sound id");
    }
    return static_cast<SoundIndex>(upper + 1);
}

// ---- Playback and live parameters ---------------------------------------------------------

void SoundBank::PlaySound(SoundIndex id) {
    SoundEntry* entry = PlayableEntry(id);
    if (!entry)
        return;
    // Only a paused sound resumes where it was; playing one that is already playing restarts it
    // from the beginning. Status records the last command and does not change when a buffer
    // reaches its end by itself.
    if (entry->Status != kStatusPaused) {
        Check(entry->Buffer->SetCurrentPosition(0), "SetCurrentPosition");
    }
    if (entry->Looping == False) {
        Check(entry->Buffer->Play(0), "Play");
    }
    if (entry->Looping == True) {
        Check(entry->Buffer->Play(DSBPLAY_LOOPING), "Play");
    }
    entry->Status = kStatusPlaying;
}

void SoundBank::StopSound(SoundIndex id) {
    SoundEntry* entry = PlayableEntry(id);
    if (!entry)
        return;
    Check(entry->Buffer->Stop(), "Stop");
    Check(entry->Buffer->SetCurrentPosition(0), "SetCurrentPosition");
    entry->Status = kStatusStopped;
}

void SoundBank::PauseSound(SoundIndex id) {
    SoundEntry* entry = PlayableEntry(id);
    if (!entry)
        return;
    // No rewind here, unlike StopSound: the kept position is what PlaySound resumes from.
    Check(entry->Buffer->Stop(), "Stop");
    entry->Status = kStatusPaused;
}

void SoundBank::SetSoundVolume(SoundIndex id, int32_t volume) {
    SoundEntry* entry = PlayableEntry(id);
    // Any nonzero flag passes this guard. The volume goes to the device unclamped, and a refused
    // value surfaces as an exception from Check.
    if (!entry || entry->VolumeControl == 0)
        return;
    Check(entry->Buffer->SetVolume(volume), "SetVolume");
}

void SoundBank::SetSoundPan(SoundIndex id, int32_t pan) {
    SoundEntry* entry = PlayableEntry(id);
    if (!entry || entry->PanControl == 0)
        return;
    Check(entry->Buffer->SetPan(pan), "SetPan");
}

void SoundBank::SetSoundFrequency(SoundIndex id, int32_t frequency) {
    SoundEntry* entry = PlayableEntry(id);
    if (!entry || entry->FrequencyControl == 0)
        return;
    Check(entry->Buffer->SetFrequency(frequency), "SetFrequency");
}

int32_t SoundBank::GetSoundFrequency(SoundIndex id) {
    SoundEntry* entry = PlayableEntry(id);
    if (!entry || entry->FrequencyControl == 0)
        return 0;
    int32_t frequency = 0;
    Check(entry->Buffer->GetFrequency(frequency), "GetFrequency");
    return frequency;
}

std::string RunningProgramFolder() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        // The path execve was given, which the shell has already looked up in PATH.
        const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
        if (started == nullptr)
            return {};
        self = std::filesystem::canonical(started, error);
        if (error)
            return {};
    }
    return self.parent_path().string();
}

}  // namespace sound
