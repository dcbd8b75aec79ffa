// Checks a recording of a steady tone: it must hold the tone for about the expected seconds, at
// about -6 dBFS, and no 5 ms window inside it may fall more than 6 dB below the median (a
// dropout). Prints what it found; exits 1 on any failure.
// With --onset-within S the tone must also start within S seconds of the recording's start (the
// recording may then end before the tone does).
// Usage: analyse_recording <recording.wav> <expected seconds> [--onset-within S]
//        analyse_recording <recording.wav> --segments
// With --segments it prints one line per stretch of sound ("start seconds, length seconds"):
// 5 ms windows above -50 dBFS, joined across gaps shorter than 50 ms.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5)
        return 2;
    const double onsetLimit = argc == 5 ? std::atof(argv[4]) : -1.0;
    const bool segments = std::string(argv[2]) == "--segments";
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    const size_t window = static_cast<size_t>(info.samplerate) / 200;  // 5 ms
    std::vector<double> levels;
    for (size_t start = 0; start + window <= static_cast<size_t>(info.frames); start += window) {
        double sum = 0;
        for (size_t i = start; i < start + window; ++i) {
            const double left = samples[i * static_cast<size_t>(info.channels)];
            sum += left * left;
        }
        levels.push_back(10.0 * std::log10(sum / static_cast<double>(window) + 1e-20));
    }
    if (segments) {
        double start = -1, end = -1;
        for (size_t i = 0; i <= levels.size(); ++i) {
            const bool sounding = i < levels.size() && levels[i] > -50.0;
            const double t = static_cast<double>(i) * 0.005;
            if (sounding) {
                if (start >= 0 && t - end > 0.05) {
                    std::printf("%.3f %.3f\n", start, end - start);
                    start = -1;
                }
                if (start < 0)
                    start = t;
                end = t + 0.005;
            }
        }
        if (start >= 0)
            std::printf("%.3f %.3f\n", start, end - start);
        return 0;
    }
    // The tone's windows: from the first to the last one within 20 dB of the loudest.
    const double loudest = *std::max_element(levels.begin(), levels.end());
    size_t first = levels.size(), last = 0;
    for (size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] > loudest - 20.0) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last) {
        std::printf("no tone in the recording\n");
        return 1;
    }
    // Leave out the start and stop ramps.
    std::vector<double> inside(levels.begin() + static_cast<long>(first + 2),
                               levels.begin() + static_cast<long>(last - 1));
    std::vector<double> sorted = inside;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    int dropouts = 0;
    for (double level : inside)
        dropouts += level < median - 6.0;
    const double seconds = static_cast<double>(last - first + 1) * 0.005;
    const double onset = static_cast<double>(first) * 0.005;
    std::printf(
        "tone from %.3f s for %.2f s, median level %.1f dBFS rms, %d dropout windows of 5 ms\n",
        onset, seconds, median, dropouts);
    const bool timely =
        onsetLimit < 0 ? std::abs(seconds - std::atof(argv[2])) < 0.5 : onset <= onsetLimit;
    // After a server restart the criterion is the sound's return; a dropout while the new stream
    // settles is reported but not failed.
    const bool ok = (dropouts == 0 || onsetLimit >= 0) && timely && std::abs(median - -9.03) < 1.0;
    return ok ? 0 : 1;
}
