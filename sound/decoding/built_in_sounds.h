// Sounds built into the program at build time (our two WAVs, written by tools/synth_sounds), found
// by name.
//
// Threads: any; the bytes are the program's own, never changed or freed.
#pragma once

#include <span>
#include <string>

namespace sound::decoding {

// The bytes of the built-in sound of that name ("Tada.wav", "Chimes.wav"); empty when unknown.
std::span<const unsigned char> FindBuiltInSound(const std::string& name);

}  // namespace sound::decoding
