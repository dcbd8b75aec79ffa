#include "sound/device_objects/event_registry.h"

#include <cstdio>

namespace sound::device_objects {

int32_t EventRegistry::Create(DirectXEvent* target) {
    std::lock_guard lock(mutex_);
    const int32_t handle = next_++;
    targets_[handle] = target;
    return handle;
}

bool EventRegistry::Destroy(int32_t handle) {
    std::lock_guard lock(mutex_);
    return targets_.erase(handle) != 0;
}

bool EventRegistry::Exists(int32_t handle) {
    std::lock_guard lock(mutex_);
    return targets_.contains(handle);
}

void EventRegistry::Notify(int32_t handle) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(handle);
    }
    if (!waker_) {
        Flush();
        return;
    }
    // A flush clears the flag before it takes what waits, so a handle queued after that gets a
    // wake of its own.
    if (!wakePending_.exchange(true)) {
        waker_([weak = weak_from_this()] {
            if (auto registry = weak.lock())
                registry->Flush();
        });
    }
}

void EventRegistry::Flush() {
    wakePending_.store(false);
    std::vector<int32_t> handles;
    {
        std::lock_guard lock(mutex_);
        handles.swap(waiting_);
    }
    for (const int32_t handle : handles) {
        DirectXEvent* target = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto it = targets_.find(handle);
            if (it != targets_.end())
                target = it->second;
        }
        if (target == nullptr)
            continue;  // destroyed before delivery
        const DeviceResult result = target->DXCallback(handle);
        if (result.Failed()) {
            std::fprintf(stderr,
                         "The end-of-playback handler of event %d failed (code %d, %s): %s\n",
                         handle, result.Code, DeviceCodeName(result.Code), result.Detail.c_str());
        }
    }
}

}  // namespace sound::device_objects
