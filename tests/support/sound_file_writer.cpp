/*
 * Generates sound files from a sample function through libsndfile, and reads, writes and damages
 * whole files as byte strings.
 */
#include "tests/support/sound_file_writer.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace test_support {

bool WriteSoundFile(const std::string& path, const SoundFileFormat& format, int frames,
                    const SampleFunction& sample) {
    SF_INFO info{};
    info.samplerate = format.rate;
    info.channels = format.channels;
    info.format = format.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    // A block at a time: long files need not fit in memory twice.
    constexpr int kBlock = 65536;
    std::vector<float> samples(static_cast<size_t>(kBlock) * static_cast<size_t>(format.channels));
    bool written = true;
    for (int done = 0; done < frames && written; done += kBlock) {
        // 100000 frames go out as 65536 and then 34464; the buffer is reused and its unused end is
        // not written.
        const int count = std::min(kBlock, frames - done);
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < format.channels; ++c)
                samples[static_cast<size_t>(i * format.channels + c)] = sample(done + i, c);
        }
        // A short write ends the loop through `written`.
        written = sf_writef_float(file, samples.data(), count) == count;
    }
    // sf_close stands first so that the file is closed even after a failed write.
    return sf_close(file) == 0 && written;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
    file.close();
    return !file.fail();
}

std::string WithHugeDataChunk(std::string wav) {
    // Four bytes replace four, so the length stays the same. None of them is zero, which would end
    // the C string early.
    wav.replace(40, 4, "\xF0\xFF\xFF\x7F");  // 0x7FFFFFF0, little-endian
    return wav;
}

}  // namespace test_support
