// Sound files for tests, benchmarks and the fuzzer's seed corpus, written through libsndfile,
// and the damaged variants the loader must survive.
#pragma once

#include <sndfile.h>

#include <functional>
#include <string>

namespace test_support {

// How a file is written: libsndfile's format (SF_FORMAT_WAV | SF_FORMAT_PCM_16, ...), its rate
// and its channel count.
struct SoundFileFormat {
    int format;
    int rate;
    int channels;
};

// The sample of one channel of one frame, from -1 to 1.
using SampleFunction = std::function<float(int frame, int channel)>;

// Writes `frames` frames of `sample` to `path`; false when libsndfile cannot open it for writing
// (sf_strerror(nullptr) then says why) or cannot write all of it.
bool WriteSoundFile(const std::string& path, const SoundFileFormat& format, int frames,
                    const SampleFunction& sample);

// The whole file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// Replaces the file with `bytes`; false when it cannot be written.
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// The bytes with a size of just under 2 GB at offset 40, where a plain PCM WAV holds its data
// chunk's size: the header then claims far more than the file holds. At least 44 bytes.
std::string WithHugeDataChunk(std::string wav);

}  // namespace test_support
