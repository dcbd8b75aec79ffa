// Makes a WAV file's header claim a data chunk of just under 2 GB, in place: a file that promises
// far more than it holds. Usage: claim_huge_data_chunk <wav>
#include <cstdio>
#include <string>

#include "tests/support/sound_file_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <wav>\n", argv[0]);
        return 2;
    }
    const std::string bytes = test_support::ReadFileBytes(argv[1]);
    if (bytes.size() < 44) {
        std::fprintf(stderr, "%s: shorter than a WAV header\n", argv[1]);
        return 1;
    }
    if (!test_support::WriteFileBytes(argv[1], test_support::WithHugeDataChunk(bytes))) {
        std::fprintf(stderr, "%s: cannot be written\n", argv[1]);
        return 1;
    }
    return 0;
}
