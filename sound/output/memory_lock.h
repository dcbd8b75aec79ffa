// Keeping the pages of the process in memory, so that the audio thread never waits for a disk.
//
// A page the kernel has taken back (a machine short of memory, or one whose kernel pages out
// memory it finds idle, as DAMON's reclaim does) is read from disk again when it is next touched.
// When the audio thread touches it, in the code of the mixer, of SDL2, of libpulse or of
// PipeWire, the output
// runs dry for as long as the disk takes. Audio programs lock their memory against this (JACK,
// PipeWire's mem.mlock-all); so does ours, as far as the system lets it.
#pragma once

namespace sound::output {

enum class PagesKept {
    kAudioPath,  // the code and constants the audio thread runs
    kNone,       // the limit left no room, or locking failed
};

// The read-only segments (code and constants) of the objects the audio thread runs, this program
// first, then SDL2, libpulse, libpipewire and SPA's plugins (the native outputs' and SDL2's
// drivers'), the C, math and C++ libraries and the loader, each locked from its first
// use on (MLOCK_ONFAULT: what is never run costs nothing). Where the process may lock without a
// limit (it holds CAP_IPC_LOCK, as root does, or its RLIMIT_MEMLOCK is unlimited) all of them;
// under a finite limit as far as three quarters of what the limit leaves free allow (the rest
// stays for others: PipeWire's client locks its buffers). Nothing else is locked: not the decoded
// sounds, which may take gigabytes that every other program then lacks, nor the heap, which
// without swap stays in memory anyway; the program's locked memory stays a few megabytes,
// whatever it loads. Call it again once more libraries are loaded (opening an output loads the
// driver's); it does nothing when none was.
// The outputs call it from Prepare and Open, on the service thread: never from an audio thread,
// and not from two threads at once.
PagesKept KeepPagesInMemoryWherePermitted();

}  // namespace sound::output
