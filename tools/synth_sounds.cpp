// Synthesizes the player's two sounds: Tada.wav (a short bright fanfare chord) and Chimes.wav
// (four bell tones spread across the stereo field). Both are 16-bit stereo PCM at 22050 Hz,
// peak-normalised to -1 dBFS, with short fades so that neither starts nor ends with a click.
//
// Usage: synth_sounds <output folder> [<embedded.cpp>]
// With a second argument it also writes a C++ source that builds both files into the program.
//
// Only plain arithmetic and a fixed order of operations are used, so every build writes the
// same bytes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kRate = 22050;
constexpr double kPeak = 0.891250938;  // -1 dBFS
constexpr double kTwoPi = 2.0 * std::numbers::pi;

struct Stereo {
    std::vector<double> left, right;
    explicit Stereo(double seconds)
        : left(static_cast<size_t>(seconds * kRate)), right(left.size()) {}
    size_t Frames() const { return left.size(); }
};

// Equal-power placement: -1 is hard left, +1 hard right.
void AddPanned(Stereo& out, size_t frame, double sample, double pan) {
    const double angle = (pan + 1.0) * std::numbers::pi / 4.0;
    out.left[frame] += sample * std::cos(angle);
    out.right[frame] += sample * std::sin(angle);
}

// A brass-like note: harmonics falling off as 1/n, the upper ones fading faster so the attack
// is bright and the tail mellow, with a gentle vibrato that sets in after the attack.
void AddBrassNote(Stereo& out, double start, double length, double frequency, double loudness,
                  double pan) {
    const size_t first = static_cast<size_t>(start * kRate);
    const size_t count = static_cast<size_t>(length * kRate);
    double phase = 0.0;
    for (size_t i = 0; i < count && first + i < out.Frames(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double attack = std::min(1.0, t / 0.012);
        const double release = std::min(1.0, static_cast<double>(count - i) / (0.025 * kRate));
        const double body = std::exp(-t * 2.2);
        const double vibrato = 1.0 + 0.004 * std::min(1.0, t / 0.3) * std::sin(kTwoPi * 5.5 * t);
        phase += kTwoPi * frequency * vibrato / kRate;
        double sample = 0.0;
        for (int n = 1; n <= 8; ++n) {
            if (frequency * n > kRate * 0.45)
                break;
            const double brightness = std::exp(-t * 1.6 * (n - 1));
            sample += std::sin(phase * n) * brightness / n;
        }
        AddPanned(out, first + i, sample * attack * release * body * loudness, pan);
    }
}

// A bell: inharmonic partials (hum, prime, minor third, fifth, octave and above), each with its
// own decay, higher partials dying away first.
void AddBell(Stereo& out, double start, double frequency, double loudness, double pan) {
    struct Partial {
        double ratio, amplitude, decay;
    };
    static constexpr Partial kPartials[] = {
        {0.5, 0.35, 1.2}, {1.0, 1.0, 1.6},    {1.183, 0.45, 2.4}, {1.506, 0.3, 3.0},
        {2.0, 0.35, 3.4}, {2.514, 0.16, 4.5}, {2.662, 0.12, 5.0}, {3.011, 0.08, 6.0},
    };
    const size_t first = static_cast<size_t>(start * kRate);
    for (size_t i = 0; first + i < out.Frames(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double strike = std::min(1.0, t / 0.004);
        double sample = 0.0;
        for (const Partial& p : kPartials) {
            if (frequency * p.ratio > kRate * 0.45)
                continue;
            sample +=
                p.amplitude * std::exp(-t * p.decay) * std::sin(kTwoPi * frequency * p.ratio * t);
        }
        AddPanned(out, first + i, sample * strike * loudness, pan);
    }
}

// Peak to -1 dBFS, a raised-cosine fade in and out, then 16-bit interleaved samples.
std::vector<int16_t> Finish(Stereo& sound, double fadeIn, double fadeOut) {
    double peak = 0.0;
    for (size_t i = 0; i < sound.Frames(); ++i) {
        peak = std::max({peak, std::abs(sound.left[i]), std::abs(sound.right[i])});
    }
    const double scale = peak > 0.0 ? kPeak / peak : 0.0;
    const size_t inFrames = static_cast<size_t>(fadeIn * kRate);
    const size_t outFrames = static_cast<size_t>(fadeOut * kRate);
    std::vector<int16_t> samples;
    samples.reserve(sound.Frames() * 2);
    for (size_t i = 0; i < sound.Frames(); ++i) {
        double gain = scale;
        if (i < inFrames) {
            gain *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) /
                                         static_cast<double>(inFrames));
        }
        const size_t fromEnd = sound.Frames() - 1 - i;
        if (fromEnd < outFrames) {
            gain *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(fromEnd) /
                                         static_cast<double>(outFrames));
        }
        for (double value : {sound.left[i] * gain, sound.right[i] * gain}) {
            samples.push_back(
                static_cast<int16_t>(std::lround(std::clamp(value, -1.0, 1.0) * 32767.0)));
        }
    }
    return samples;
}

void PutLe(std::string& bytes, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::string bytes = "RIFF";
    PutLe(bytes, 36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    PutLe(bytes, 16, 4);
    PutLe(bytes, 1, 2);          // PCM
    PutLe(bytes, 2, 2);          // channels
    PutLe(bytes, kRate, 4);      // samples per second
    PutLe(bytes, kRate * 4, 4);  // bytes per second
    PutLe(bytes, 4, 2);          // block alignment
    PutLe(bytes, 16, 2);         // bits per sample
    bytes += "data";
    PutLe(bytes, dataBytes, 4);
    for (int16_t s : samples) {
        PutLe(bytes, static_cast<uint16_t>(s), 2);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

std::vector<int16_t> Tada() {
    Stereo sound(1.5);
    // A quick pickup from G4, then a C major chord across two octaves.
    AddBrassNote(sound, 0.0, 0.11, 392.00, 0.7, 0.0);
    AddBrassNote(sound, 0.12, 1.38, 261.63, 0.55, -0.2);
    AddBrassNote(sound, 0.12, 1.38, 523.25, 0.8, -0.1);
    AddBrassNote(sound, 0.13, 1.37, 659.26, 0.6, 0.15);
    AddBrassNote(sound, 0.14, 1.36, 783.99, 0.55, 0.25);
    AddBrassNote(sound, 0.15, 1.35, 1046.50, 0.35, 0.0);
    return Finish(sound, 0.004, 0.12);
}

std::vector<int16_t> Chimes() {
    Stereo sound(2.5);
    // E6, C6, D6, G5: each bell further to the right.
    AddBell(sound, 0.00, 1318.51, 0.8, -0.8);
    AddBell(sound, 0.40, 1046.50, 0.85, -0.27);
    AddBell(sound, 0.80, 1174.66, 0.85, 0.27);
    AddBell(sound, 1.20, 783.99, 1.0, 0.8);
    return Finish(sound, 0.003, 0.35);
}

}  // namespace

// A C++ source holding the WAV bytes, with the lookup that the sound layer declares.
bool WriteEmbedded(const std::string& path,
                   const std::vector<std::pair<std::string, std::string>>& files) {
    std::string source =
        "// Generated by tools/synth_sounds; do not edit.\n"
        "#include \"sound/decoding/built_in_sounds.h\"\n\nnamespace sound::decoding {\nnamespace "
        "{\n";
    for (size_t f = 0; f < files.size(); ++f) {
        source += "const unsigned char kSound" + std::to_string(f) + "[] = {";
        const std::string& bytes = files[f].second;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i % 24 == 0)
                source += "\n";
            source += std::to_string(static_cast<unsigned char>(bytes[i])) + ",";
        }
        source += "\n};\n";
    }
    source +=
        "}  // namespace\n\nstd::span<const unsigned char> FindBuiltInSound(const std::string& "
        "name) {\n";
    for (size_t f = 0; f < files.size(); ++f) {
        source +=
            "    if (name == \"" + files[f].first + "\") return kSound" + std::to_string(f) + ";\n";
    }
    source += "    return {};\n}\n\n}  // namespace sound::decoding\n";
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << source;
    return static_cast<bool>(file);
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <output folder> [<embedded.cpp>]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    for (const auto& [name, samples] :
         {std::pair{"Tada.wav", Tada()}, std::pair{"Chimes.wav", Chimes()}}) {
        if (!WriteWav(folder + "/" + name, samples)) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name);
            return 1;
        }
    }
    if (argc == 3) {
        std::vector<std::pair<std::string, std::string>> files;
        for (const char* name : {"Tada.wav", "Chimes.wav"}) {
            files.emplace_back(name, ReadAll(folder + "/" + name));
        }
        if (!WriteEmbedded(argv[2], files)) {
            std::fprintf(stderr, "cannot write %s\n", argv[2]);
            return 1;
        }
    }
    return 0;
}
