// Checks a recording of a steady tone: it must hold the tone for about the expected seconds, at
// about -6 dBFS, and without a single dropout. A dropout is a 1 ms window inside the tone (its
// first and last 10 ms, the ramps, left out) that falls more than 6 dB below the tone's median,
// or that holds a run of 16 or more frames of digital silence (what a sink plays when a stream
// runs dry). At 48 kHz 1 ms is one whole cycle of the 1 kHz tone, so a window's level does not
// depend on its phase. Prints what it found; exits 1 on any failure.
// With --onset-within S the tone must instead start within S seconds of the recording's start and
// then hold, without a dropout, for at least the expected seconds (the recording may end first).
// Usage: analyse_recording <recording> <expected seconds> [--onset-within S]
//        analyse_recording <recording> --segments
// With --segments it prints one line per stretch of sound ("start seconds, length seconds,
// dropout windows" with dropouts as above, counted against the stretch's own median, which is
// meaningful only for a steady tone): 5 ms windows above -50 dBFS, joined across gaps shorter
// than 50 ms.
// A recording whose name ends in .f32 is raw float32le stereo 48 kHz (what the tests' pipe sink
// writes); anything else is read as libsndfile recognises it.
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Recording {
    std::vector<float> samples;
    size_t frames = 0;
    size_t channels = 0;
    int rate = 0;

    float At(size_t frame, size_t channel) const { return samples[frame * channels + channel]; }
};

bool Read(const std::string& path, Recording& out) {
    SF_INFO info{};
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".f32") == 0) {
        info.format = SF_FORMAT_RAW | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
        info.samplerate = 48000;
        info.channels = 2;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    out.frames = static_cast<size_t>(info.frames);
    out.channels = static_cast<size_t>(info.channels);
    out.rate = info.samplerate;
    out.samples.resize(out.frames * out.channels);
    out.frames = static_cast<size_t>(sf_readf_float(file, out.samples.data(), info.frames));
    sf_close(file);
    return true;
}

// Level in dBFS rms of the left channel over [begin, begin + length).
double Level(const Recording& r, size_t begin, size_t length) {
    double sum = 0;
    for (size_t i = begin; i < begin + length; ++i) {
        const double left = r.At(i, 0);
        sum += left * left;
    }
    return 10.0 * std::log10(sum / static_cast<double>(length) + 1e-20);
}

struct ToneCheck {
    double median = 0;
    int dropouts = 0;
    std::string where;  // "at S s for N ms" for each run of dropout windows
};

// The dropouts of a steady tone over the frames [begin, end), its ramps left out.
ToneCheck CheckTone(const Recording& r, size_t begin, size_t end) {
    const size_t window = static_cast<size_t>(r.rate) / 1000;
    const size_t edge = 10 * window;
    ToneCheck result;
    if (end < begin + 2 * edge + window)
        return result;
    begin += edge;
    end -= edge;
    std::vector<double> levels;
    std::vector<bool> silent;
    size_t run = 0;
    for (size_t start = begin; start + window <= end; start += window) {
        levels.push_back(Level(r, start, window));
        bool holdsSilence = false;
        for (size_t i = start; i < start + window; ++i) {
            bool zero = true;
            for (size_t c = 0; c < r.channels; ++c)
                zero = zero && r.At(i, c) == 0.0f;
            run = zero ? run + 1 : 0;
            holdsSilence = holdsSilence || run >= 16;
        }
        silent.push_back(holdsSilence);
    }
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    result.median = sorted[sorted.size() / 2];
    std::vector<bool> dropout(levels.size());
    for (size_t i = 0; i < levels.size(); ++i)
        dropout[i] = levels[i] < result.median - 6.0 || silent[i];
    for (size_t i = 0; i < dropout.size(); ++i) {
        if (!dropout[i])
            continue;
        const size_t runStart = i;
        while (i < dropout.size() && dropout[i])
            ++i;
        char text[64];
        std::snprintf(text, sizeof text, " at %.3f s for %zu ms",
                      static_cast<double>(begin + runStart * window) / r.rate, i - runStart);
        result.where += text;
        result.dropouts += static_cast<int>(i - runStart);
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5)
        return 2;
    const double onsetLimit = argc == 5 ? std::atof(argv[4]) : -1.0;
    const bool segments = std::string(argv[2]) == "--segments";
    Recording r;
    if (!Read(argv[1], r))
        return 1;
    const size_t window = static_cast<size_t>(r.rate) / 200;  // 5 ms
    std::vector<double> levels;
    for (size_t start = 0; start + window <= r.frames; start += window)
        levels.push_back(Level(r, start, window));
    if (levels.empty()) {
        std::printf("the recording is empty\n");
        return 1;
    }
    if (segments) {
        auto print = [&](size_t first, size_t last) {
            const ToneCheck tone = CheckTone(r, first * window, (last + 1) * window);
            std::printf("%.3f %.3f %d\n", static_cast<double>(first) * 0.005,
                        static_cast<double>(last - first + 1) * 0.005, tone.dropouts);
        };
        size_t first = 0, last = 0;
        bool open = false;
        for (size_t i = 0; i < levels.size(); ++i) {
            if (levels[i] <= -50.0)
                continue;
            if (open && i - last > 10) {  // more than 50 ms since the last sounding window
                print(first, last);
                open = false;
            }
            if (!open)
                first = i;
            open = true;
            last = i;
        }
        if (open)
            print(first, last);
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
    const ToneCheck tone = CheckTone(r, first * window, (last + 1) * window);
    const double seconds = static_cast<double>(last - first + 1) * 0.005;
    const double onset = static_cast<double>(first) * 0.005;
    std::printf(
        "tone from %.3f s for %.2f s, median level %.1f dBFS rms, %d dropout windows of 1 ms%s\n",
        onset, seconds, tone.median, tone.dropouts, tone.where.c_str());
    const double expected = std::atof(argv[2]);
    const bool timely = onsetLimit < 0 ? std::abs(seconds - expected) < 0.5
                                       : onset <= onsetLimit && seconds >= expected;
    const bool ok = tone.dropouts == 0 && timely && std::abs(tone.median - -9.03) < 1.0;
    return ok ? 0 : 1;
}
