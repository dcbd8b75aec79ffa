// Writes the fuzzer's seed corpus: tiny valid files of each format we read, plus truncated and
// oversized-chunk variants of the WAVs and an MP3 behind an ID3 tag. Usage: make_corpus <folder>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tests/support/sound_file_writer.h"

namespace {

// The file's bytes; empty when libsndfile cannot write the format.
std::string Write(const std::string& path, int format, int channels, int rate, int frames) {
    if (!test_support::WriteSoundFile(path, {format, rate, channels}, frames, [&](int i, int c) {
            return 0.5f * std::sin(static_cast<float>(i * channels + c) * 0.3f);
        }))
        return {};
    return test_support::ReadFileBytes(path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    struct Kind {
        const char* name;
        int format;
        int rate = 22050;
    };
    const Kind kinds[] = {
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},
        {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE},
        {"ext.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16},
        {"s16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"f32.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT},
        {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"opus.ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},  // Opus has no 22050 Hz
        {"l3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    int written = 0;
    for (const Kind& kind : kinds) {
        for (int channels : {1, 2}) {
            const std::string base = folder + "/" + std::to_string(channels) + "ch_" + kind.name;
            const std::string bytes = Write(base, kind.format, channels, kind.rate, 64);
            if (bytes.empty())
                continue;
            ++written;
            if ((kind.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
                // An ID3v2.3 tag with a title frame before the frames.
                const std::string frame("TIT2\0\0\0\x05\0\0\0Seed", 15);
                test_support::WriteFileBytes(
                    base + ".id3", std::string("ID3\x03\0\0\0\0\0\x0f", 10) + frame + bytes);
                ++written;
            }
            if ((kind.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV || bytes.size() < 48)
                continue;
            test_support::WriteFileBytes(base + ".cut", bytes.substr(0, bytes.size() / 2));
            test_support::WriteFileBytes(base + ".header", bytes.substr(0, 44));
            test_support::WriteFileBytes(base + ".huge", test_support::WithHugeDataChunk(bytes));
            written += 3;
        }
    }
    std::printf("%d seed files in %s\n", written, folder.c_str());
    return written > 0 ? 0 : 1;
}
