// How the sound layer's notifications and a long load's waits reach the window
// (notification_mailbox.h): the flush runs as a handler, the wait pumps the event loop.
#include <QCoreApplication>
#include <QGuiApplication>

#include "ui/frm_sound.h"

namespace ui {

void FrmSound::FlushNotifications() {
    Submit(nullptr, [this] {
        if (sound::NotificationFlush flush = mailbox_ ? mailbox_->Take() : nullptr)
            flush();
    });
}

void FrmSound::WhileLoading(bool finished) {
    if (finished) {
        if (!loading_)
            return;
        loading_ = false;
        QGuiApplication::restoreOverrideCursor();
        return;
    }
    if (!loading_) {
        loading_ = true;
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // Input too, so that it meets the controls as they are while the load runs: eventFilter
    // holds it back.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace ui
