// Loading sounds through libsndfile: every format we promise, the other formats libsndfile reads
// refused before it parses them, and bad input that must fail cleanly with its own code.
#include "sound/decoding/sound_data.h"
#include "sound/decoding/sound_loader.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sound/decoding/built_in_sounds.h"
#include "tests/support/sound_file_writer.h"

namespace {

using namespace sound;
using namespace sound::decoding;
namespace fs = std::filesystem;

class DecodingTest : public ::testing::Test {
  protected:
    DecodingTest()
        : folder(fs::temp_directory_path() / ("decoding_test_" + std::to_string(::getpid()))) {
        fs::create_directories(folder);
    }
    ~DecodingTest() override { fs::remove_all(folder); }

    // A tone at 1/20 of the rate, left and right in opposite phase.
    std::string Write(const std::string& name, int format, int channels, int rate, int frames) {
        const std::string path = (folder / name).string();
        EXPECT_TRUE(test_support::WriteSoundFile(
            path, {format, rate, channels}, frames,
            [](int i, int c) {
                return static_cast<float>((c == 0 ? 0.5 : -0.5) * std::sin(2.0 * M_PI * i / 20.0));
            }))
            << name << ": " << sf_strerror(nullptr);
        return path;
    }

    std::string WriteBytes(const std::string& name, const std::string& bytes) {
        const std::string path = (folder / name).string();
        test_support::WriteFileBytes(path, bytes);
        return path;
    }

    fs::path folder;
};

// What the loader says of bytes that are none of the formats we play.
constexpr const char* kNotOurFormat = "not a WAV, AIFF, FLAC, Ogg or MP3 file";

// An ID3v2.3 tag holding a title, as taggers put before MP3 (and at times FLAC) data.
std::string Id3Tag() {
    const std::string frame("TIT2\0\0\0\x05\0\0\0Test", 15);
    return std::string("ID3\x03\0\0\0\0\0", 9) + static_cast<char>(frame.size()) + frame;
}

TEST_F(DecodingTest, ReadsEveryPromisedFormatChannelCountAndRate) {
    struct Case {
        const char* name;
        int format;
        int rate;
        double tolerance;  // per sample; lossy formats are only checked for length
    };
    const Case cases[] = {
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 0.01},
        {"s16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 100, 1e-4},
        {"s24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 100000, 1e-6},
        {"s32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 48000, 1e-6},
        {"f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 1e-7},
        {"f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 8000, 1e-7},
        {"ext.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 22050, 1e-4},
        {"s16.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 44100, 1e-4},
        {"s16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 1e-4},
        {"f32.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 32000, 1e-7},
        {"s16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1e-4},
        {"vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, -1},
        {"opus.ogg", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, -1},
        {"l3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, -1},
    };
    for (const Case& c : cases) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << c.name << " channels " << channels);
            const int frames = 3000;
            const std::string path =
                Write(std::to_string(channels) + c.name, c.format, channels, c.rate, frames);
            const LoadResult loaded = LoadSoundFile(path);
            ASSERT_FALSE(loaded.result.Failed()) << loaded.result.Detail;
            const SoundData& sound = *loaded.sound;
            EXPECT_EQ(sound.sampleRate, c.rate);
            EXPECT_EQ(sound.sourceChannels, channels);
            if (c.tolerance < 0) {
                EXPECT_NEAR(static_cast<double>(sound.frames), frames, 64.0);
                continue;
            }
            ASSERT_EQ(sound.frames, frames);
            for (int i : {0, 5, 1234, frames - 1}) {
                const float expected = static_cast<float>(0.5 * std::sin(2.0 * M_PI * i / 20.0));
                EXPECT_NEAR(sound.Sample(i, 0), expected, c.tolerance) << i;
                // Mono plays the same on both sides.
                EXPECT_NEAR(sound.Sample(i, 1), channels == 2 ? -expected : expected, c.tolerance)
                    << i;
            }
            EXPECT_EQ(sound.Sample(-1, 0), 0.0f);
            EXPECT_EQ(sound.Sample(frames + kSoundPadding - 1, 1), 0.0f);
        }
    }
}

TEST_F(DecodingTest, BadFilesFailWithTheirOwnCodeAndWords) {
    const std::string good = test_support::ReadFileBytes(
        Write("good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, 1000));
    std::mt19937 random(7);
    std::string noise(4096, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random());
    fs::create_directories(folder / "directory.wav");
    // A plain PCM WAV keeps its rate at offset 24.
    auto WithRate = [](std::string wav, uint32_t rate) {
        for (int i = 0; i < 4; ++i)
            wav[static_cast<size_t>(24 + i)] = static_cast<char>((rate >> (8 * i)) & 0xff);
        return wav;
    };
    const std::string mp3 = test_support::ReadFileBytes(
        Write("whole.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 22050, 22050));

    struct Case {
        const char* name;
        std::string path;
        int32_t code;
        const char* words;
    };
    const Case cases[] = {
        {"missing", (folder / "missing.wav").string(), DEVICE_FILE_NOT_FOUND, "No such file"},
        {"directory", (folder / "directory.wav").string(), DEVICE_READ_FAILED,
         "not a regular file"},
        {"empty", WriteBytes("empty.wav", ""), DEVICE_EMPTY_SOUND, "empty"},
        {"header only", WriteBytes("header.wav", good.substr(0, 44)), DEVICE_EMPTY_SOUND,
         "no sound frames"},
        {"cut in the header", WriteBytes("cut.wav", good.substr(0, 30)), DEVICE_UNSUPPORTED_FORMAT,
         "Error in WAV file"},
        {"random bytes", WriteBytes("noise.wav", noise), DEVICE_UNSUPPORTED_FORMAT, kNotOurFormat},
        {"text", WriteBytes("text.wav", "this is not a sound\n"), DEVICE_UNSUPPORTED_FORMAT,
         kNotOurFormat},
        {"six channels", Write("six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 22050, 100),
         DEVICE_TOO_MANY_CHANNELS, "6 channels"},
        {"rate too high", Write("fast.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 192000, 100),
         DEVICE_UNSUPPORTED_FORMAT, "192000"},
        {"rate 0", WriteBytes("rate0.wav", WithRate(good, 0)), DEVICE_UNSUPPORTED_FORMAT,
         "header gives a sample rate"},
        {"rate 4 GHz", WriteBytes("rate4g.wav", WithRate(good, 4000000000u)),
         DEVICE_UNSUPPORTED_FORMAT, "header gives a sample rate"},
        {"MP3 cut short", WriteBytes("cut.mp3", mp3.substr(0, 600)), DEVICE_UNSUPPORTED_FORMAT,
         "cut short or damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadResult loaded = LoadSoundFile(c.path);
        EXPECT_EQ(loaded.result.Code, c.code) << loaded.result.Detail;
        EXPECT_EQ(loaded.sound, nullptr);
        EXPECT_NE(loaded.result.Detail.find(c.words), std::string::npos) << loaded.result.Detail;
        EXPECT_NE(loaded.result.Detail.find(c.path), std::string::npos);
    }
}

// At the limit of open files a load says so, not that the file could not be read.
TEST_F(DecodingTest, AtTheDescriptorLimitALoadSaysTooManyFiles) {
    const std::string path = Write("good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, 1000);
    ASSERT_EQ(LoadSoundFile(path).result.Code, DEVICE_OK);
    rlimit usual{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &usual), 0);
    rlimit lowered = usual;
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    for (int fd = dup(0); fd >= 0; fd = dup(0))
        taken.push_back(fd);
    const LoadResult loaded = LoadSoundFile(path);
    for (const int fd : taken)
        close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &usual), 0);
    EXPECT_EQ(loaded.result.Code, DEVICE_TOO_MANY_FILES) << loaded.result.Detail;
    EXPECT_NE(loaded.result.Detail.find("Too many open files"), std::string::npos)
        << loaded.result.Detail;
    EXPECT_EQ(loaded.sound, nullptr);
}

// libsndfile's parsers of the formats we do not play must never run (fuzzing found undefined
// behaviour in some): every other format it reads is refused as unsupported, real sound formats
// (CAF, W64) too, and so are the ways its own format guessing would reach those parsers.
TEST_F(DecodingTest, OtherFormatsAreRefusedBeforeLibsndfileParsesThem) {
    struct Written {
        const char* name;
        int format;
        int channels;
    };
    const Written written[] = {
        {"au.snd", SF_FORMAT_AU | SF_FORMAT_PCM_16, 2},
        {"mat4.mat", SF_FORMAT_MAT4 | SF_FORMAT_PCM_16, 2},
        {"mat5.mat", SF_FORMAT_MAT5 | SF_FORMAT_PCM_16, 2},
        {"creative.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 2},
        {"core.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2},
        {"wave64.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2},
        {"raw.wav", SF_FORMAT_RAW | SF_FORMAT_PCM_16, 2},
        {"paris.paf", SF_FORMAT_PAF | SF_FORMAT_PCM_16, 2},
        {"ircam.sf", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16, 2},
        {"nist.wav", SF_FORMAT_NIST | SF_FORMAT_PCM_16, 2},
        {"htk.htk", SF_FORMAT_HTK | SF_FORMAT_PCM_16, 1},
        {"sds.sds", SF_FORMAT_SDS | SF_FORMAT_PCM_16, 1},
        {"avr.avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16, 2},
        {"xi.xi", SF_FORMAT_XI | SF_FORMAT_DPCM_16, 1},
        {"mpc.snd", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16, 1},
        {"pvf.pvf", SF_FORMAT_PVF | SF_FORMAT_PCM_16, 2},
        {"rifx.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 2},
    };
    std::vector<std::pair<std::string, std::string>> files;  // name, path
    for (const Written& w : written) {
        const std::string path = Write(w.name, w.format, w.channels, 22050, 500);
        SF_INFO info{};
        if (w.format & SF_FORMAT_RAW)
            info = {0, 22050, w.channels, w.format, 0, 0};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        EXPECT_NE(file, nullptr) << w.name << ": libsndfile reads it";
        sf_close(file);
        files.emplace_back(w.name, path);
    }
    const std::string mat4 = test_support::ReadFileBytes((folder / "mat4.mat").string());
    const std::string mpc = test_support::ReadFileBytes((folder / "mpc.snd").string());
    // libsndfile skips an ID3 tag before any format. After one of size 0 it looks at byte 12,
    // not 10: there an MPC 2000 file starts inside what reads as an MPEG frame header at 10.
    files.emplace_back("MAT4 behind an ID3 tag", WriteBytes("id3.mat", Id3Tag() + mat4));
    files.emplace_back(
        "MPC 2000 at byte 12 behind an empty ID3 tag",
        WriteBytes("empty_id3.snd", std::string("ID3\x03\0\0\0\0\0\0\xFF\xFB", 12) + mpc));
    // libsndfile takes a file as HTK before FLAC when its size is twice its first word plus 12
    // (a sparse file of 3.4 GB here).
    const std::string htk = WriteBytes("htk.flac", std::string("fLaC\0\0\0\x22\0\x02\0\0", 12));
    fs::resize_file(htk, 2 * uintmax_t{0x664C6143} + 12);
    files.emplace_back("FLAC marker on an HTK length", htk);

    for (const auto& [name, path] : files) {
        SCOPED_TRACE(name);
        const LoadResult loaded = LoadSoundFile(path);
        EXPECT_EQ(loaded.result.Code, DEVICE_UNSUPPORTED_FORMAT) << loaded.result.Detail;
        EXPECT_EQ(loaded.sound, nullptr);
        EXPECT_NE(loaded.result.Detail.find(kNotOurFormat), std::string::npos)
            << loaded.result.Detail;
    }
}

// libsndfile looks for MPEG frames that no tag precedes only after everything else, and before
// that takes a file of the working folder as a Mac resource fork ("._", ".AppleDouble/") and
// parses it as Sound Designer II: an MP3 must load whatever that folder holds, tagged or not.
TEST_F(DecodingTest, Mp3sLoadWhateverTheWorkingFolderHolds) {
    const std::string bare = test_support::ReadFileBytes(
        Write("bare.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100, 3000));
    const std::string flac = test_support::ReadFileBytes(
        Write("plain.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 3000));
    struct WorkingFolder {
        fs::path before = fs::current_path();
        ~WorkingFolder() { fs::current_path(before); }
    } restore;
    fs::current_path(folder);
    WriteBytes("._", std::string(512, 'x'));
    fs::create_directory(folder / ".AppleDouble");

    for (const auto& [name, bytes] :
         {std::pair{"bare.mp3", bare}, std::pair{"tagged.mp3", Id3Tag() + bare},
          std::pair{"tagged.flac", Id3Tag() + flac}}) {
        SCOPED_TRACE(name);
        const LoadResult fromFile = LoadSoundFile(WriteBytes(name, bytes));
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        const LoadResult fromMemory = LoadSoundMemory({data, bytes.size()}, name);
        for (const LoadResult* loaded : {&fromFile, &fromMemory}) {
            ASSERT_FALSE(loaded->result.Failed()) << loaded->result.Detail;
            EXPECT_EQ(loaded->sound->sourceChannels, 2);
            EXPECT_EQ(loaded->sound->frames, 3000);
        }
    }
}

// More than two channels is one failure, whatever the count: also past the 1024 that libsndfile
// itself refuses as a malformed file, and where that count comes late in the header.
TEST_F(DecodingTest, EveryChannelCountAboveTwoIsTooMany) {
    // A file of three channels whose header then claims `channels`.
    auto claiming = [&](const char* name, int format, int channels) {
        std::string bytes = test_support::ReadFileBytes(Write(name, format, 3, 22050, 100));
        if (const size_t fmt = bytes.find("fmt "); fmt != std::string::npos) {
            bytes[fmt + 10] = static_cast<char>(channels & 0xFF);
            bytes[fmt + 11] = static_cast<char>(channels >> 8);
        } else {
            const size_t comm = bytes.find("COMM");
            bytes[comm + 8] = static_cast<char>(channels >> 8);
            bytes[comm + 9] = static_cast<char>(channels & 0xFF);
        }
        return bytes;
    };
    constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::string late = claiming("late.wav", kWav, 2000);
    for (int i = 0; i < 300; ++i)
        late.insert(12, std::string("JUNK\0\0\0\0", 8));
    struct Case {
        const char* name;
        std::string bytes;
        int channels;  // in the detail; 0 where libsndfile's words stand there
    };
    const Case cases[] = {
        {"3.wav", claiming("3.wav", kWav, 3), 3},
        {"1024.wav", claiming("1024.wav", kWav, 1024), 1024},
        {"2000.wav", claiming("2000.wav", kWav, 2000), 2000},
        {"65535.wav", claiming("65535.wav", kWav, 65535), 65535},
        {"2000.rf64", claiming("2000.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2000), 2000},
        {"2000.aifc", claiming("2000.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 2000), 2000},
        {"2000 after 300 chunks.wav", late, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadResult loaded = LoadSoundFile(WriteBytes(c.name, c.bytes));
        EXPECT_EQ(loaded.result.Code, DEVICE_TOO_MANY_CHANNELS) << loaded.result.Detail;
        EXPECT_EQ(loaded.sound, nullptr);
        const std::string words =
            c.channels > 0 ? std::to_string(c.channels) + " channels" : "Too many channels";
        EXPECT_NE(loaded.result.Detail.find(words), std::string::npos) << loaded.result.Detail;
    }
}

TEST_F(DecodingTest, TruncatedOrOverclaimingFilesPlayWhatIsThereWithinBoundedMemory) {
    std::string bytes = test_support::ReadFileBytes(
        Write("long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, 10000));
    // Cut after 400 frames, and claim 2 GB of data in the header.
    bytes.resize(44 + 400 * 4);
    const std::string huge = test_support::WithHugeDataChunk(bytes);
    for (const auto& [name, content] :
         {std::pair{"truncated.wav", bytes}, std::pair{"huge.wav", huge}}) {
        SCOPED_TRACE(name);
        const LoadResult loaded = LoadSoundFile(WriteBytes(name, content));
        ASSERT_FALSE(loaded.result.Failed()) << loaded.result.Detail;
        EXPECT_EQ(loaded.sound->frames, 400);
        EXPECT_LE(loaded.sound->samples.capacity(),
                  static_cast<size_t>(2 * (1000 + 2 * kSoundPadding)));
    }
}

// A few bytes of LIST chunk send libsndfile 1.2's header parser round for ever, and a header's
// offsets may be anything (a seek by nearly 2^63 here); a real LIST chunk must still load, and
// sound data that happens to spell "LIST" must play as it is.
TEST_F(DecodingTest, HostileHeadersNeitherHangNorOverflowAndListChunksKeepTheSound) {
    const auto hex = [](const char* digits) {
        std::string bytes;
        for (size_t i = 0; digits[i] != 0 && digits[i + 1] != 0; i += 2)
            bytes += static_cast<char>(std::stoi(std::string(digits + i, 2), nullptr, 16));
        return bytes;
    };
    // Found by fuzzing: a LIST chunk that claims more than the file, in WAV and in RF64; an INFO
    // chunk, which libsndfile parses as it parses a LIST, at the top level.
    for (const char* digits :
         {"5249464664000000574156454c4953544000008093a4b2bbf7ffffffbfbeb7ab9b",
          "52463634ffffffff574156454c4953546632f03a000024ffffffffffffffff5fffffffffffffffff"
          "fff7ffffffffff0003",
          "52463634ffffffff57415645647336341c000000e00000000000000080000000000000004000000000"
          "000000000000004c495354666d74fe4000000000000000df015b00f0ffffffaccf93de3a03",
          "52463634ffffffff574156456473363489000000e000000000000000f2ffffffffffff7f40000000"
          "2900000000000000666d742028000000feff64617461000044ac00000200100016001000040000"
          "000100000000001000800000aa00389b7164617461ffffffff0000ea12d023242232a63bd63f53"
          "3e3e373a2b5a400eac440000000093de32f03a03",
          "52494646a400000057415645666d74201000000001000200225600004466b7ab9b53465f494e464f"
          "657448ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
          "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
          "ffffffffffffffffdfffffff654241461000000001000200225600004466b7ab9b53465f494e464f"
          "657448ffffffffffffffffffffffffffffffffffffffffffff50"}) {
        SCOPED_TRACE(digits);
        const std::string bytes = hex(digits);
        const LoadResult loaded = LoadSoundMemory(
            {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}, "list.wav");
        EXPECT_TRUE(loaded.result.Failed());
    }

    const auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    // Mono 16-bit PCM whose samples are the bytes "LIST" (0x494C, 0x5453) over and over, behind
    // a LIST chunk holding a title.
    std::string data;
    for (int i = 0; i < 100; ++i)
        data += "LIST";
    const std::string info = std::string("INFOINAM") + le32(6) + std::string("Title\0", 6);
    const std::string fmt = std::string("fmt ") + le32(16) + std::string("\x01\x00\x01\x00", 4) +
                            le32(22050) + le32(44100) + std::string("\x02\x00\x10\x00", 4);
    const std::string body = "WAVE" + fmt + "LIST" + le32(static_cast<uint32_t>(info.size())) +
                             info + "data" + le32(static_cast<uint32_t>(data.size())) + data;
    const LoadResult loaded = LoadSoundFile(
        WriteBytes("titled.wav", "RIFF" + le32(static_cast<uint32_t>(body.size())) + body));
    ASSERT_FALSE(loaded.result.Failed()) << loaded.result.Detail;
    ASSERT_EQ(loaded.sound->frames, 200);
    for (int64_t frame = 0; frame < loaded.sound->frames; ++frame) {
        ASSERT_EQ(loaded.sound->Sample(frame, 0), (frame % 2 == 0 ? 0x494C : 0x5453) / 32768.0f)
            << frame;
    }
}

// NaN and the infinities in a float file decode as silence, mono and stereo, in float and double
// files; the finite samples around them stay as they are.
TEST_F(DecodingTest, NonFiniteSamplesDecodeAsSilence) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const int channels : {1, 2}) {
        for (const int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
            SCOPED_TRACE(std::to_string(channels) + " channels, subtype " +
                         std::to_string(subtype));
            const std::string path = (folder / "non_finite.wav").string();
            // Every third frame non-finite (NaN, +inf, -inf in turn), the others 0.25.
            ASSERT_TRUE(test_support::WriteSoundFile(
                path, {SF_FORMAT_WAV | subtype, 22050, channels}, 3000, [&](int i, int) {
                    const float bad[3] = {nan, inf, -inf};
                    return i % 3 == 0 ? bad[(i / 3) % 3] : 0.25f;
                }));
            const LoadResult loaded = LoadSoundFile(path);
            ASSERT_FALSE(loaded.result.Failed()) << loaded.result.Detail;
            ASSERT_EQ(loaded.sound->frames, 3000);
            for (int64_t frame = 0; frame < 3000; ++frame) {
                for (int channel = 0; channel < 2; ++channel) {
                    ASSERT_EQ(loaded.sound->Sample(frame, channel), frame % 3 == 0 ? 0.0f : 0.25f)
                        << frame;
                }
            }
        }
    }
}

// All loaded sounds together stay within the memory budget: a load past it is refused with the
// out-of-memory code, whether the file's size or its declared length tells, and takes nothing.
TEST_F(DecodingTest, LoadsPastTheMemoryBudgetAreRefusedAndTakeNothing) {
    const int64_t before = SoundMemoryHeld();
    SetSoundMemoryBudget(before + (4 << 20));
    const std::string tenSeconds = Write("ten.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050,
                                         10 * 22050);  // 1.7 MB decoded
    const std::string thirtySeconds = Write("thirty.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2,
                                            22050, 30 * 22050);  // 5.3 MB decoded
    const LoadResult tooLong = LoadSoundFile(thirtySeconds);
    EXPECT_EQ(tooLong.result.Code, DEVICE_OUT_OF_MEMORY);
    EXPECT_NE(tooLong.result.Detail.find("MB this machine allows"), std::string::npos)
        << tooLong.result.Detail;
    EXPECT_EQ(SoundMemoryHeld(), before);

    LoadResult first = LoadSoundFile(tenSeconds);
    const LoadResult second = LoadSoundFile(tenSeconds);
    ASSERT_FALSE(first.result.Failed()) << first.result.Detail;
    ASSERT_FALSE(second.result.Failed()) << second.result.Detail;
    const int64_t two = SoundMemoryHeld();
    EXPECT_EQ(LoadSoundFile(tenSeconds).result.Code, DEVICE_OUT_OF_MEMORY);
    EXPECT_EQ(SoundMemoryHeld(), two);
    first = {};  // freed: room again
    EXPECT_FALSE(LoadSoundFile(tenSeconds).result.Failed());
    SetSoundMemoryBudget(0);
}

TEST_F(DecodingTest, BuiltInSoundsLoadFromMemoryAndUnknownNamesAreAbsent) {
    for (const char* name : {"Tada.wav", "Chimes.wav"}) {
        SCOPED_TRACE(name);
        const LoadResult loaded = LoadSoundMemory(FindBuiltInSound(name), name);
        ASSERT_FALSE(loaded.result.Failed()) << loaded.result.Detail;
        EXPECT_EQ(loaded.sound->sampleRate, 22050);
        EXPECT_EQ(loaded.sound->sourceChannels, 2);
        EXPECT_GT(loaded.sound->frames, 22050);
    }
    EXPECT_TRUE(FindBuiltInSound("tada.wav").empty());

    struct Case {
        const char* name;
        std::string bytes;
        int32_t code;
        const char* words;
    };
    const Case cases[] = {
        // All 16 bytes: a RIFF/WAVE header whose first chunk is junk.
        {"junk after the header", std::string("RIFF\x10\0\0\0WAVEjunk", 16),
         DEVICE_UNSUPPORTED_FORMAT, "Error in WAV file"},
        {"nothing", "", DEVICE_EMPTY_SOUND, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
        const LoadResult loaded = LoadSoundMemory({data, c.bytes.size()}, c.name);
        EXPECT_EQ(loaded.result.Code, c.code) << loaded.result.Detail;
        EXPECT_EQ(loaded.sound, nullptr);
        EXPECT_NE(loaded.result.Detail.find(c.words), std::string::npos) << loaded.result.Detail;
        EXPECT_NE(loaded.result.Detail.find(c.name), std::string::npos) << loaded.result.Detail;
    }
}

// Decoded sound's own memory: a resize keeps what the buffer held and reads zero beyond it; one
// past the budget throws before it takes anything, and freeing gives the room back.
TEST(SampleBufferTest, GrowsKeepingWhatItHoldsAndTakesNothingPastTheBudget) {
    const int64_t before = SoundMemoryHeld();
    {
        SampleBuffer buffer;
        buffer.resize(1000);
        for (size_t i = 0; i < 1000; ++i)
            buffer[i] = static_cast<float>(i);
        buffer.resize(3 << 20);  // 12 MB: moves to large pages
        for (size_t i = 0; i < 1000; ++i)
            ASSERT_EQ(buffer[i], static_cast<float>(i));
        EXPECT_EQ(buffer[2000], 0.0f);
        EXPECT_EQ(buffer[(3 << 20) - 1], 0.0f);
        const int64_t held = SoundMemoryHeld();
        EXPECT_GE(held - before, int64_t{12} << 20);
        SetSoundMemoryBudget(held + (1 << 20));
        EXPECT_THROW(buffer.resize(4 << 20), SoundBudgetExceeded);
        EXPECT_EQ(buffer.size(), size_t{3} << 20);
        EXPECT_EQ(SoundMemoryHeld(), held);
        SampleBuffer other;
        EXPECT_THROW(other.resize(1 << 20), SoundBudgetExceeded);
        EXPECT_EQ(SoundMemoryHeld(), held);
        SetSoundMemoryBudget(0);
    }
    EXPECT_EQ(SoundMemoryHeld(), before);
}

}  // namespace
