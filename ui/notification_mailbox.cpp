/*
 * Keeps the latest flush and the window pointer under one mutex, so a wake can store and post from
 * another thread and Take can collect later.
 */
#include "ui/notification_mailbox.h"

#include "ui/frm_sound.h"

#include <QMetaObject>
#include <utility>

namespace ui {

sound::NotificationWaker NotificationMailbox::Waker() {
    return [mailbox = shared_from_this()](sound::NotificationFlush flush) {
        std::lock_guard lock(mailbox->mutex_);
        mailbox->flush_ = std::move(flush);
        // By name: the queued call carries nothing of ours; the flush passes through the mutex.
        if (mailbox->window_ != nullptr)
            QMetaObject::invokeMethod(mailbox->window_, "FlushNotifications", Qt::QueuedConnection);
    };
}

void NotificationMailbox::Attach(FrmSound* window) {
    std::lock_guard lock(mutex_);
    window_ = window;
    if (flush_)
        QMetaObject::invokeMethod(window_, "FlushNotifications", Qt::QueuedConnection);
}

void NotificationMailbox::Detach() {
    // Waits out a waker that is mid-post; flush_ stays for a later Attach.
    std::lock_guard lock(mutex_);
    window_ = nullptr;
}

sound::WaitPump NotificationMailbox::WhileLoading() {
    return [mailbox = shared_from_this()](bool finished) {
        FrmSound* window = nullptr;
        {
            // Released before the window is called: the mutex is not recursive, so reaching Take
            // or Detach from there would deadlock.
            std::lock_guard lock(mailbox->mutex_);
            window = mailbox->window_;
        }
        if (window != nullptr)
            window->WhileLoading(finished);
    };
}

sound::NotificationFlush NotificationMailbox::Take() {
    std::lock_guard lock(mutex_);
    // Empties flush_, so after two wakes and one Take, a second Take returns an empty flush.
    return std::exchange(flush_, {});
}

}  // namespace ui
