#include "sound/resampling/copy_readers.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "sound/decoding/sound_data.h"

namespace sound::resampling {

namespace {

struct Buried {
    std::shared_ptr<const void> copy;
    // The readers inside a Render when it was taken out, and their counts then.
    std::vector<std::pair<const CopyReader*, uint64_t>> waitingFor;
};

struct Registry {
    std::mutex mutex;
    std::vector<const CopyReader*> readers;
    std::vector<Buried> buried;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

CopyReader::CopyReader() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.readers.push_back(this);
}

CopyReader::~CopyReader() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.readers, this);
    // Its Renders are over: nothing buried waits for it any more.
    for (Buried& buried : registry.buried)
        std::erase_if(buried.waitingFor, [&](const auto& wait) { return wait.first == this; });
}

void Bury(std::shared_ptr<const void> copy) {
    if (copy == nullptr)
        return;
    // The copy was taken out (a sequentially consistent exchange) before these looks.
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    Buried buried{std::move(copy), {}};
    for (const CopyReader* reader : registry.readers) {
        const uint64_t renders = reader->Renders();
        if (renders % 2 == 1)
            buried.waitingFor.emplace_back(reader, renders);
    }
    registry.buried.push_back(std::move(buried));
}

void BuryCopy(std::unique_ptr<const decoding::SoundData> copy) {
    if (copy != nullptr)
        Bury(std::shared_ptr<const decoding::SoundData>(std::move(copy)));
}

bool FreeBuriedCopies() {
    std::vector<std::shared_ptr<const void>> freeing;
    bool staying = false;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        for (Buried& buried : registry.buried) {
            std::erase_if(buried.waitingFor,
                          [](const auto& wait) { return wait.first->Renders() != wait.second; });
            if (buried.waitingFor.empty())
                freeing.push_back(std::move(buried.copy));
        }
        std::erase_if(registry.buried, [](const Buried& buried) { return buried.copy == nullptr; });
        staying = !registry.buried.empty();
    }
    return staying;  // freed here, out of the lock
}

uint32_t CopyClockTick() noexcept {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count() /
        (1000 / kCopyTicksPerSecond));
}

}  // namespace sound::resampling
