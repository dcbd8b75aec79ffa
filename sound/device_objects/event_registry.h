// Event handles, their targets, and the end-of-playback notifications waiting for delivery.
//
// Threads: Create, Destroy and Exists run on the window's thread; Notify on the device's service
// thread; Flush on the thread the waker chose (the window's, in the player), or on the service
// thread when there is no waker. One mutex guards the table and the waiting handles; DXCallback
// runs outside it, so a callback may create and destroy events.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sound/device.h"

namespace sound::device_objects {

class EventRegistry : public std::enable_shared_from_this<EventRegistry> {
  public:
    explicit EventRegistry(NotificationWaker waker) : waker_(std::move(waker)) {}

    int32_t Create(DirectXEvent* target);
    bool Destroy(int32_t handle);
    bool Exists(int32_t handle);

    // The event's sound has ended: queues its notification and wakes the owner's thread, unless
    // a wake is already on its way.
    void Notify(int32_t handle);
    // Delivers every waiting notification whose event still exists. A failure result of
    // DXCallback is written to standard error; nothing else happens.
    void Flush();

  private:
    NotificationWaker waker_;
    std::mutex mutex_;
    std::map<int32_t, DirectXEvent*> targets_;
    int32_t next_ = 1;  // never reused within a run
    std::vector<int32_t> waiting_;
    std::atomic<bool> wakePending_{false};
};

}  // namespace sound::device_objects
