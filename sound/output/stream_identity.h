// How the player's output stream names itself to the sound server, so that the desktop's sound
// settings show it as the player, with its icon.
#pragma once

namespace sound::output {

inline constexpr const char* kStreamApplicationName = "DirectSound Player";
inline constexpr const char* kStreamApplicationId = "directsound-player";
inline constexpr const char* kStreamIconName = "directsound-player";
inline constexpr const char* kStreamMediaName = "Playback";

}  // namespace sound::output
