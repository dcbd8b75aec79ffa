#include "sound/mixer/rate_copy.h"

#include <soxr.h>

#include <algorithm>
#include <iterator>
#include <new>
#include <numeric>
#include <vector>

#include "sound/mixer/sound_data.h"

namespace sound::mixer {

RateCopies::~RateCopies() {
    for (auto& byRatio : copies_) {
        for (auto& copy : byRatio)
            delete copy.load(std::memory_order_acquire);
    }
}

bool RateCopies::Publish(int index, bool looping, std::unique_ptr<SoundData> copy) noexcept {
    const SoundData* expected = nullptr;
    if (!copies_[index][looping ? 1 : 0].compare_exchange_strong(expected, copy.get(),
                                                                 std::memory_order_acq_rel)) {
        return false;
    }
    copy.release();
    return true;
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

}  // namespace

std::unique_ptr<SoundData> MakeRateCopy(const SoundData& sound, CopyRatio ratio, bool looping) {
    const int64_t n = sound.frames;
    const int64_t num = ratio.num, den = ratio.den;
    // A looping copy spans repeats enough to end on a whole frame of its own.
    const int64_t repeats = looping ? den / std::gcd(n * num, den) : 1;
    const int64_t frames = looping ? repeats * n * num / den : (n * num + den - 1) / den;
    auto copy = std::make_unique<SoundData>();
    copy->sampleRate = static_cast<int32_t>(sound.sampleRate * num / den);
    copy->sourceChannels = sound.sourceChannels;
    copy->frames = frames;
    copy->samples.resize(static_cast<size_t>(2 * (frames + 2 * kSoundPadding)));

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

    // Frame at of the sound as the copy sees it: repeated without end when looping, silent
    // beyond its ends when played once.
    const float* from = sound.Frames();
    auto frameAt = [&](int64_t at, float* to) {
        if (looping) {
            at %= n;
            if (at < 0)
                at += n;
        } else if (at < 0 || at >= n) {
            to[0] = to[1] = 0.0f;
            return;
        }
        to[0] = from[2 * at];
        to[1] = from[2 * at + 1];
    };
    // Copy frames from -kSoundPadding on (a looping copy's padding is never read: its reads wrap),
    // after kWarmUpFrames more before them; the first frame fed lies that far before, in the
    // sound's frames (a whole number: kSoundPadding + kWarmUpFrames is a multiple of every num).
    static_assert(
        std::all_of(std::begin(RateCopies::kRatios), std::end(RateCopies::kRatios),
                    [](CopyRatio r) { return (kSoundPadding + kWarmUpFrames) % r.num == 0; }));
    const int64_t wanted = frames + 2 * kSoundPadding;
    int64_t inputAt = -(kSoundPadding + kWarmUpFrames) * den / num;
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

}  // namespace sound::mixer
