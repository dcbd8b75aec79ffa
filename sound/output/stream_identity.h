// How the player's output stream names itself to the sound server, so that the desktop's sound
// settings show it as the player, with its icon. It has no media role: PipeWire's session manager
// and PulseAudio remember a stream's sink and volume by its role where it has one, shared with
// every other program of that role, else by its application id, so that they are this program's.
#pragma once

namespace sound::output {

inline constexpr const char* kStreamApplicationName = "DirectSound Player";
inline constexpr const char* kStreamApplicationId = "directsound-player";
inline constexpr const char* kStreamIconName = "directsound-player";
inline constexpr const char* kStreamNodeName = "directsound-player";
// One stream carries every sound the player mixes.
inline constexpr const char* kStreamMediaName = "DirectSound Player";

}  // namespace sound::output
