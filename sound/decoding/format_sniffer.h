// What the bytes of a sound are, before libsndfile parses anything. libsndfile tells a format by
// its own guesses and runs the parser it picks, so the formats we play are recognised here first
// and nothing else reaches it: guided fuzzing found undefined behaviour in parsers of formats we
// never meant to play.
//
// Threads: any; the sniffer only reads the source and keeps no state.
#pragma once

#include <span>

#include "sound/decoding/byte_source.h"

namespace sound::decoding {

struct SniffedFormat {
    bool playable = false;  // WAV, RF64, AIFF, FLAC, Ogg or MPEG audio
    bool bareMpeg = false;  // MPEG from the first byte: shown to libsndfile behind EmptyId3Tag()
    bool riffWave = false;  // WAV or RF64: its header is shown to libsndfile with no LIST chunk
    int channels = 0;       // as the header declares it; 0 when not read
    int readError = 0;      // errno of a failed read
};

// Which of the formats we play the bytes hold, if any, and their declared channels.
SniffedFormat SniffFormat(const ByteSource& source);

// The prefix for MPEG that starts at the first byte (see SniffedFormat::bareMpeg): bytes of the
// program, never freed.
std::span<const unsigned char> EmptyId3Tag();

}  // namespace sound::decoding
