#include "ui/notification_mailbox.h"

#include <QMetaObject>
#include <QObject>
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

void NotificationMailbox::Attach(QObject* window) {
    std::lock_guard lock(mutex_);
    window_ = window;
    if (flush_)
        QMetaObject::invokeMethod(window_, "FlushNotifications", Qt::QueuedConnection);
}

void NotificationMailbox::Detach() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
}

sound::NotificationFlush NotificationMailbox::Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(flush_, {});
}

}  // namespace ui
