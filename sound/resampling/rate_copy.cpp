#include "sound/resampling/rate_copy.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <numeric>
#include <vector>

#include "sound/decoding/sound_data.h"
#include "sound/resampling/copy_readers.h"
#include "sound/resampling/sinc_kernel.h"

namespace sound::resampling {

RateCopies::~RateCopies() {
    for (auto& byRatio : copies_) {
        for (auto& copy : byRatio)
            delete copy.load(std::memory_order_acquire);
    }
}

bool RateCopies::Publish(int index, bool looping,
                         std::unique_ptr<decoding::SoundData> copy) noexcept {
    const decoding::SoundData* expected = nullptr;
    if (!copies_[index][looping ? 1 : 0].compare_exchange_strong(expected, copy.get(),
                                                                 std::memory_order_acq_rel)) {
        return false;
    }
    samplesHeld_.fetch_add(2 * copy->frames, std::memory_order_relaxed);
    readAt_[index][looping ? 1 : 0].store(CopyClockTick(), std::memory_order_relaxed);
    copy.release();
    return true;
}

std::unique_ptr<const decoding::SoundData> RateCopies::TakeOutUnread(int index, bool looping,
                                                                     uint32_t now,
                                                                     uint32_t unread) noexcept {
    std::atomic<const decoding::SoundData*>& slot = copies_[index][looping ? 1 : 0];
    if (slot.load(std::memory_order_acquire) == nullptr ||
        now - readAt_[index][looping ? 1 : 0].load(std::memory_order_relaxed) < unread) {
        return nullptr;
    }
    std::unique_ptr<const decoding::SoundData> copy(
        slot.exchange(nullptr, std::memory_order_seq_cst));
    if (copy != nullptr) {
        samplesHeld_.fetch_sub(2 * copy->frames, std::memory_order_relaxed);
    }
    return copy;
}

int64_t RateCopies::SamplesOfCopy(const decoding::SoundData& sound, int index,
                                  bool looping) noexcept {
    const auto [num, den] = kRatios[index];
    // A looping copy spans the repeats of the sound that make a whole number of its frames.
    const int64_t repeats = looping ? den / std::gcd(sound.frames, den) : 1;
    const int64_t frames = (sound.frames * repeats * num + den - 1) / den;
    return 2 * frames;
}

namespace {

// Input fed before the first frame kept: the filter's history, so that the first frames kept
// are what they would be in the middle of the stream.
constexpr int64_t kWarmUpFrames = 1024;
constexpr int64_t kChunkFrames = 4096;
constexpr double kPassbandEnd = 0.95;

struct SoxrDeleter {
    void operator()(soxr* s) const noexcept { soxr_delete(s); }
};

// Frame at of the sound as a copy sees it: repeated without end when looping, silent beyond its
// ends when played once.
void ReadFrame(const decoding::SoundData& sound, int64_t at, bool looping, float* to) noexcept {
    const int64_t n = sound.frames;
    if (looping) {
        at %= n;
        if (at < 0)
            at += n;
    } else if (at < 0 || at >= n) {
        to[0] = to[1] = 0.0f;
        return;
    }
    to[0] = sound.Frames()[2 * at];
    to[1] = sound.Frames()[2 * at + 1];
}

constexpr int64_t kFilterBlockFrames = 1024;

}  // namespace

std::unique_ptr<decoding::SoundData> MakeRateCopy(const decoding::SoundData& sound, CopyRatio ratio,
                                                  bool looping) {
    const int64_t n = sound.frames;
    const int64_t num = ratio.num, den = ratio.den;
    // A looping copy spans repeats enough to end on a whole frame of its own.
    const int64_t repeats = looping ? den / std::gcd(n * num, den) : 1;
    const int64_t frames = looping ? repeats * n * num / den : (n * num + den - 1) / den;
    auto copy = std::make_unique<decoding::SoundData>();
    copy->sampleRate = static_cast<int32_t>(sound.sampleRate * num / den);
    copy->sourceChannels = sound.sourceChannels;
    copy->samples.CountAsCopy();
    copy->frames = frames;
    copy->samples.resize(static_cast<size_t>(2 * (frames + 2 * decoding::kSoundPadding)));

    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // Flat to 0.95 of the lower rate's half (HQ's own 0.913 would let tones at 0.485 L down by
    // 20 dB more where a copy plays at step 1); the steeper filter costs only build time.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    quality.passband_end = kPassbandEnd;
    const std::unique_ptr<soxr, SoxrDeleter> resampler(soxr_create(
        static_cast<double>(den), static_cast<double>(num), 2, &error, &io, &quality, nullptr));
    if (error != nullptr || resampler == nullptr)
        throw std::bad_alloc();

    auto frameAt = [&](int64_t at, float* to) { ReadFrame(sound, at, looping, to); };
    // Copy frames from -kSoundPadding on (a looping copy's padding is never read: its reads wrap),
    // after kWarmUpFrames more before them; the first frame fed lies that far before, in the
    // sound's frames (a whole number: kSoundPadding + kWarmUpFrames is a multiple of every num).
    static_assert(std::all_of(
        std::begin(RateCopies::kRatios), std::end(RateCopies::kRatios),
        [](CopyRatio r) { return (decoding::kSoundPadding + kWarmUpFrames) % r.num == 0; }));
    const int64_t wanted = frames + 2 * decoding::kSoundPadding;
    int64_t inputAt = -(decoding::kSoundPadding + kWarmUpFrames) * den / num;
    int64_t skip = kWarmUpFrames, written = 0;
    std::vector<float> input(static_cast<size_t>(2 * kChunkFrames));
    std::vector<float> output(static_cast<size_t>(2 * (kChunkFrames * num + 1024)));
    float* to = copy->samples.data();
    while (written < wanted) {
        for (int64_t i = 0; i < kChunkFrames; ++i)
            frameAt(inputAt + i, input.data() + 2 * i);
        inputAt += kChunkFrames;
        // Until the chunk is taken whole (it is, but for an output buffer that fills first).
        for (int64_t fed = 0; fed < kChunkFrames && written < wanted;) {
            size_t used = 0, made = 0;
            error = soxr_process(resampler.get(), input.data() + 2 * fed,
                                 static_cast<size_t>(kChunkFrames - fed), &used, output.data(),
                                 output.size() / 2, &made);
            if (error != nullptr)
                throw std::bad_alloc();
            fed += static_cast<int64_t>(used);
            const auto madeFrames = static_cast<int64_t>(made);
            const int64_t skipped = std::min(skip, madeFrames);
            skip -= skipped;
            const int64_t take = std::min(madeFrames - skipped, wanted - written);
            std::copy_n(output.data() + 2 * skipped, 2 * take, to + 2 * written);
            written += take;
        }
    }
    return copy;
}

std::unique_ptr<decoding::SoundData> MakeFilteredCopy(const decoding::SoundData& sound,
                                                      double lowStep, double highStep,
                                                      bool looping) {
    // In cycles per frame of the sound: what would fold into the device's band (from 0.5 of its
    // rate) at the highest step is stopped.
    const double pass = RateCopies::kFilteredPassEdge / lowStep, stop = 0.5 / highStep;
    const double stopbandDb = RateCopies::kFilteredStopbandDb;
    const auto half = static_cast<int>(std::ceil(KaiserTaps(stopbandDb, stop - pass) / 2.0));
    const int taps = 2 * half + 1;  // odd and symmetric: centred on a frame, no delay
    const std::vector<double> designed =
        KaiserSinc(taps, KaiserBeta(stopbandDb), (pass + stop) / 2.0, half, half + 1.0);
    double sum = 0.0;
    for (double value : designed)
        sum += value;
    std::vector<float> weights(designed.size());
    for (size_t j = 0; j < designed.size(); ++j)
        weights[j] = static_cast<float>(designed[j] / sum);

    const int64_t n = sound.frames;
    auto copy = std::make_unique<decoding::SoundData>();
    copy->sampleRate = sound.sampleRate;
    copy->sourceChannels = sound.sourceChannels;
    copy->samples.CountAsCopy();
    copy->frames = n;
    copy->samples.resize(static_cast<size_t>(2 * (n + 2 * decoding::kSoundPadding)));
    // Frames from -kSoundPadding on for a sound played once (its ringing into the padding); a
    // looping copy's padding is never read.
    const int64_t first = looping ? 0 : -decoding::kSoundPadding;
    const int64_t last = looping ? n : n + decoding::kSoundPadding;
    float* to = copy->samples.data() + 2 * decoding::kSoundPadding;
    std::vector<float> window(static_cast<size_t>(2 * (kFilterBlockFrames + taps - 1)));
    std::vector<float> block(static_cast<size_t>(2 * kFilterBlockFrames));
    for (int64_t at = first; at < last; at += kFilterBlockFrames) {
        const int64_t count = std::min(kFilterBlockFrames, last - at);
        for (int64_t t = 0; t < count + taps - 1; ++t)
            ReadFrame(sound, at - half + t, looping, window.data() + 2 * t);
        std::fill_n(block.begin(), 2 * count, 0.0f);
        // A weight at a time over the block: a multiply-add the compiler vectorises.
        for (int j = 0; j < taps; ++j) {
            const float weight = weights[static_cast<size_t>(j)];
            const float* x = window.data() + 2 * j;
            for (int64_t t = 0; t < 2 * count; ++t)
                block[static_cast<size_t>(t)] += weight * x[t];
        }
        std::copy_n(block.data(), 2 * count, to + 2 * at);
    }
    return copy;
}

std::unique_ptr<decoding::SoundData> MakeCopy(const decoding::SoundData& sound, int index,
                                              bool looping) {
    if (RateCopies::Filtered(index)) {
        return MakeFilteredCopy(sound, RateCopies::LowStep(index), RateCopies::HighStep(index),
                                looping);
    }
    return MakeRateCopy(sound, RateCopies::kRatios[index], looping);
}

}  // namespace sound::resampling
