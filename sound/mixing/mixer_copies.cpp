// The mixer's builder queue: the copies at other rates and the kernels its voices ask for,
// built on the device's service thread (or at once, where building is not deferred).
#include <algorithm>
#include <chrono>
#include <mutex>

#include "sound/mixing/mixer.h"
#include "sound/resampling/rate_copy.h"

namespace sound::mixing {

void Mixer::WantCopies(const Voice* voice, const std::shared_ptr<const decoding::SoundData>& sound,
                       int64_t frequency, bool looping) {
    if (interpolation_ != resampling::Interpolation::BandLimited)
        return;
    // Above step 1, where no copy serves the step yet, the sound itself plays cheaper through a
    // table of its kernel for the step.
    if (frequency > deviceRate_ && useStepTables_) {
        const int serving =
            useCopies_ ? resampling::RateCopies::Serving(frequency, deviceRate_) : -1;
        if (serving < 0 || sound->rateCopies.Get(serving, looping) == nullptr) {
            if (deferBuilding_)
                kernelTables_->WantExactStep(frequency);
            else
                kernelTables_->PrepareExactStep(frequency);
        }
    }
    if (!useCopies_)
        return;
    if (deferBuilding_) {
        // What the voice asked for before is dropped if not built yet: in a drag only the step
        // it reached is worth a copy.
        std::lock_guard lock(copiesMutex_);
        std::erase_if(wantedCopies_,
                      [&](const WantedCopy& wanted) { return wanted.voice == voice; });
        std::erase_if(parkedCopies_,
                      [&](const ParkedCopy& parked) { return parked.voice == voice; });
    }
    const int index = resampling::RateCopies::Serving(frequency, deviceRate_);
    if (index < 0)
        return;
    // Its kernel too: another mixer may have made the copy. A rung of the ladder plays at a step
    // from 1 to 4/3 of its own, through the band for it.
    const auto [num, den] = resampling::RateCopies::kRatios[index];
    if (deferBuilding_) {
        if (resampling::RateCopies::Filtered(index))
            kernelTables_->WantForCopy(index);
        else
            kernelTables_->Want(num * frequency, den * deviceRate_);
    } else if (resampling::RateCopies::Filtered(index)) {
        kernelTables_->PrepareForCopy(index);
    } else {
        kernelTables_->Prepare(num * frequency, den * deviceRate_);
    }
    if (!deferBuilding_) {
        if (sound->rateCopies.Get(index, looping) == nullptr)
            BuildCopy(*sound, index, looping);
        return;
    }
    std::lock_guard lock(copiesMutex_);
    NoteCopied(sound);  // made by another mixer or not, this one gives it back when unread
    if (sound->rateCopies.Get(index, looping) != nullptr)
        return;
    const bool asked =
        std::any_of(wantedCopies_.begin(), wantedCopies_.end(), [&](const WantedCopy& wanted) {
            return wanted.sound == sound && wanted.index == index && wanted.looping == looping;
        });
    if (!asked)
        wantedCopies_.push_back({sound, index, looping, voice});
}

bool Mixer::BuildCopy(const decoding::SoundData& sound, int index, bool looping) noexcept {
    // A sound's copies hold at most as much as the sound itself: past that the sound plays from
    // itself, as cleanly, through longer kernels.
    const int64_t ownSamples = 2 * sound.frames;
    if (sound.rateCopies.SamplesHeld() +
            resampling::RateCopies::SamplesOfCopy(sound, index, looping) >
        ownSamples) {
        return false;
    }
    try {
        sound.rateCopies.Publish(index, looping, resampling::MakeCopy(sound, index, looping));
    } catch (const std::bad_alloc&) {
        // Past the memory budget: the sound plays from itself, with its own kernels.
    }
    return true;
}

void Mixer::NoteCopied(const std::shared_ptr<const decoding::SoundData>& sound) {
    const bool noted = std::any_of(copiedSounds_.begin(), copiedSounds_.end(),
                                   [&](const auto& known) { return known.lock() == sound; });
    if (!noted)
        copiedSounds_.push_back(sound);
}

void Mixer::ReleaseUnreadCopies() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastCopyLook_ < kCopiesLookEvery)
        return;
    lastCopyLook_ = now;
    std::vector<std::shared_ptr<const decoding::SoundData>> sounds;
    {
        std::lock_guard lock(copiesMutex_);
        std::erase_if(copiedSounds_, [](const auto& known) { return known.expired(); });
        for (const auto& known : copiedSounds_) {
            if (auto sound = known.lock())
                sounds.push_back(std::move(sound));
        }
    }
    const uint32_t tick = resampling::CopyClockTick();
    constexpr auto kUnread =
        static_cast<uint32_t>(kCopiesUnreadFor.count() * resampling::kCopyTicksPerSecond / 1000);
    bool gaveBack = false;
    for (const auto& sound : sounds) {
        for (int index = 0; index < resampling::RateCopies::kCount; ++index) {
            for (bool looping : {false, true}) {
                auto copy = sound->rateCopies.TakeOutUnread(index, looping, tick, kUnread);
                if (copy != nullptr) {
                    resampling::BuryCopy(std::move(copy));
                    gaveBack = true;
                }
            }
        }
    }
    kernelTables_->ReleaseUnread(tick, kUnread);
    if (gaveBack) {
        std::lock_guard lock(copiesMutex_);
        for (ParkedCopy& parked : parkedCopies_) {
            if (auto sound = parked.sound.lock())
                wantedCopies_.push_back(
                    {std::move(sound), parked.index, parked.looping, parked.voice});
        }
        parkedCopies_.clear();
    }
    buriedWaiting_.store(resampling::FreeBuriedCopies());
}

bool Mixer::HoldsCopies() const {
    if (buriedWaiting_.load() || kernelTables_->HeldBytes() > 0)
        return true;
    std::lock_guard lock(copiesMutex_);
    return std::any_of(copiedSounds_.begin(), copiedSounds_.end(), [](const auto& known) {
        const auto sound = known.lock();
        return sound != nullptr && sound->rateCopies.SamplesHeld() > 0;
    });
}

bool Mixer::KernelsOrCopiesWanted() const noexcept {
    if (kernelTables_->Wanting())
        return true;
    std::lock_guard lock(copiesMutex_);
    return !wantedCopies_.empty();
}

void Mixer::BuildKernelsAndCopies() {
    // Counted before anything asked for is taken: Building stays true until it is built.
    builders_.fetch_add(1);
    struct Done {
        std::atomic<int>& builders;
        ~Done() { builders.fetch_sub(1); }
    } done{builders_};
    kernelTables_->BuildWanted();
    // One at a time, the lock not held while building: the control side asks meanwhile.
    for (;;) {
        WantedCopy wanted;
        {
            std::lock_guard lock(copiesMutex_);
            if (wantedCopies_.empty())
                return;
            wanted = std::move(wantedCopies_.front());
            wantedCopies_.erase(wantedCopies_.begin());
        }
        if (wanted.sound->rateCopies.Get(wanted.index, wanted.looping) == nullptr &&
            !BuildCopy(*wanted.sound, wanted.index, wanted.looping)) {
            std::lock_guard lock(copiesMutex_);
            parkedCopies_.push_back({wanted.sound, wanted.index, wanted.looping, wanted.voice});
        }
    }
}

}  // namespace sound::mixing
