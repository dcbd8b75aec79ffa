// How the sound layer reaches the window: its end-of-playback notifications, and the repaints
// while a long load waits.
#pragma once

#include <memory>
#include <mutex>

#include "sound/device.h"

class QObject;

namespace ui {

class FrmSound;

// Carries the sound layer's end-of-playback notifications to the window. The device calls the
// waker on a thread of its own; the waker keeps the device's flush and queues a call of the
// window's FlushNotifications into the event loop, with the window as receiver, so the flush runs
// on the window's thread, one at a time with every handler, and never after the window is gone. A
// wake that comes before a window is attached waits for it.
class NotificationMailbox : public std::enable_shared_from_this<NotificationMailbox> {
  public:
    // For the device layer; each holds the mailbox.
    sound::NotificationWaker Waker();
    // Runs on the window's thread during a long load: the attached window shows that it works
    // (a busy cursor) and repaints, and takes no other action until the load is done.
    sound::WaitPump WhileLoading();

  private:
    friend class FrmSound;
    void Attach(FrmSound* window);
    void Detach();
    sound::NotificationFlush Take();

    std::mutex mutex_;  // the waker's thread and the window's
    FrmSound* window_ = nullptr;
    sound::NotificationFlush flush_;
};

}  // namespace ui
