// The bytes of a sound as libsndfile reads them, through its virtual I/O: after a prefix of our
// own, if any (format_sniffer.h says when), and with a WAV header's LIST chunks hidden while it
// parses one.
//
// Threads: one at a time; libsndfile calls the functions on the thread that opens or reads its
// file. Owns neither the source nor the prefix: both outlive the file libsndfile opens on it.
#pragma once

#include <sndfile.h>

#include <span>

#include "sound/decoding/byte_source.h"

namespace sound::decoding {

struct SndfileStream {
    const ByteSource& source;
    std::span<const unsigned char> prefix;
    sf_count_t position = 0;
    int readError = 0;  // errno of a failed read
    // While libsndfile parses a WAV or RF64 header: every LIST chunk, and every INFO or adtl
    // chunk (which it parses the same way), reads as a JUNK chunk of the same size. libsndfile
    // 1.2's parser of the chunks inside them can loop for ever on a malformed one (a few dozen
    // bytes suffice), and we use none of the metadata they hold; JUNK is skipped by its size.
    // Off for the sound data, which is never changed.
    bool hideLists = false;

    sf_count_t Length() const { return static_cast<sf_count_t>(prefix.size()) + source.Size(); }
    // The functions libsndfile calls, with a SndfileStream* as their user data.
    static SF_VIRTUAL_IO Io();
};

}  // namespace sound::decoding
