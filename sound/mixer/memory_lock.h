// Keeping the pages of the process in memory, so that the audio thread never waits for a disk.
//
// A page the kernel has taken back (a machine short of memory, or one whose kernel pages out
// memory it finds idle, as DAMON's reclaim does) is read from disk again when it is next touched.
// When the audio thread touches it, in the code of the mixer, of SDL or of libpulse, the output
// runs dry for as long as the disk takes. Audio programs lock their memory against this (JACK,
// PipeWire's mem.mlock-all); so does ours, where the system lets it lock without a limit.
#pragma once

namespace sound::mixer {

// Locks every page of the process from its first use on (mlockall with MCL_ONFAULT: the address
// space reserved but never touched costs nothing), if the process may lock without a limit: it
// holds CAP_IPC_LOCK (root does) or its RLIMIT_MEMLOCK is unlimited. Under a finite limit it locks
// nothing, since every later mapping would count against that limit and allocations would fail
// once it is reached. True when the pages are locked. Any thread, any time; once is enough.
bool KeepPagesInMemoryWherePermitted();

}  // namespace sound::mixer
