// Writes an Ogg Opus file that holds a single frame (48 kHz, stereo): a sound that ends as soon as
// it starts. Usage: write_one_frame_opus <path>
#include <sndfile.h>

#include <cstdio>

#include "tests/support/sound_file_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <path>\n", argv[0]);
        return 2;
    }
    if (!test_support::WriteSoundFile(argv[1], {SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2}, 1,
                                      [](int, int) { return 0.5f; })) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    return 0;
}
