// What the output libraries print on their own: PipeWire's warnings about its configuration and
// ALSA's errors (SDL2's ALSA driver, where no server runs) say nothing a user can act on, and the
// output's failure is reported in one line of ours. Quiet unless DIRECTSOUND_PLAYER_DEBUG, or the
// library's own variable (PIPEWIRE_DEBUG), asks for them.
#pragma once

namespace sound::output {

inline constexpr const char* kDebugVariable = "DIRECTSOUND_PLAYER_DEBUG";

// Whether the user asked for the libraries' own messages.
bool LibraryMessagesWanted();

// Writes PipeWire's log level into the environment (every user of libpipewire in the process,
// SDL2's driver too, reads it at pw_init). Call it before the program starts threads.
void QuietPipeWireLog();

// Hands libasound (where SDL2's driver will load it) a handler that drops its messages; the
// library stays loaded. Any thread, before SDL2's audio starts.
void QuietAlsaErrors();

}  // namespace sound::output
