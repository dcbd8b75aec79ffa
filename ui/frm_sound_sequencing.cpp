// The order the window's handlers run in (frm_sound.h, the class comment): Form_Load before any
// other, one handler at a time, and what comes while one runs held back until it has ended.
#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <utility>

#include "ui/failure_text.h"
#include "ui/frm_sound.h"

namespace ui {

namespace {

bool IsInput(const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            return true;
        case QEvent::MouseMove:  // a drag; hovering does nothing
            return static_cast<const QMouseEvent*>(event)->buttons() != Qt::NoButton;
        default:
            return false;
    }
}

}  // namespace

bool FrmSound::eventFilter(QObject* watched, QEvent* event) {
    if (handlersRunning_ == 0 || !watched->isWidgetType() || !IsInput(event))
        return false;
    auto* control = static_cast<QWidget*>(watched);
    if (control->window() != this)
        return false;  // a message box of the handler's own
    if (control->isEnabled())
        waiting_.push_back({control, true, {}, std::unique_ptr<QEvent>(event->clone())});
    return true;
}

void FrmSound::Submit(QWidget* control, std::function<void()> action) {
    if (control != nullptr && !control->isEnabled())
        return;
    if (handlersRunning_ > 0) {
        waiting_.push_back({control, control != nullptr, std::move(action), nullptr});
        return;
    }
    RunAsHandler(action);
}

void FrmSound::RunAsHandler(const std::function<void()>& action) {
    ++handlersRunning_;
    action();
    --handlersRunning_;
    if (handlersRunning_ == 0 && !runningWaiting_)
        RunWaiting();
}

void FrmSound::RunWaiting() {
    runningWaiting_ = true;
    while (!waiting_.empty()) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        if (failed_ || (next.aimed && (next.control.isNull() || !next.control->isEnabled())))
            continue;
        if (next.input) {
            // A click gives focus as it would have, had it come now (only the toolkit's own
            // input does that by itself).
            if (next.input->type() == QEvent::MouseButtonPress &&
                (next.control->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus)
                next.control->setFocus(Qt::MouseFocusReason);
            QCoreApplication::sendEvent(next.control, next.input.get());
        } else if (next.asHandler) {
            RunAsHandler(next.action);
        } else {
            next.action();
        }
    }
    runningWaiting_ = false;
}

void FrmSound::HoldBackToggle(QAbstractButton* box, bool checked) {
    if (handlersRunning_ == 0)
        return;
    {
        const QSignalBlocker blocker(box);
        box->setChecked(!checked);
    }
    waiting_.push_back({box, true, [box] { box->toggle(); }, nullptr, false});
}

void FrmSound::Load() {
    if (loadState_ != LoadState::NotLoaded)
        return;
    loadState_ = LoadState::Loading;
    RunAsHandler([this] { RunHandler("starting", -1, [this] { Form_Load(); }); });
    loadState_ = LoadState::Loaded;
}

void FrmSound::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (loadTiming_ == LoadTiming::AfterFirstPaint && !loadPosted_) {
        loadPosted_ = true;
        // Queued: the painted frame reaches the screen first.
        QTimer::singleShot(0, this, [this] { Load(); });
    }
}

void FrmSound::RunUserHandler(QWidget* control, const char* doing, int16_t Index,
                              const std::function<void()>& handler) {
    // Only a nested event loop inside Form_Load (the start-up failure's message box) can get
    // here while it runs; the bank is not ready, so the action is dropped.
    if (loadState_ == LoadState::Loading)
        return;
    Submit(control, [this, doing, Index, handler] {
        Load();
        RunHandler(doing, Index, handler);
    });
}

void FrmSound::RunHandler(const char* doing, int16_t Index, const std::function<void()>& handler) {
    if (failed_)
        return;
    try {
        handler();
    } catch (const std::exception& error) {
        failed_ = true;
        const QString where =
            Index == 0 || Index == 1 ? QString(" (%1)").arg(tr(kSlotTitles[Index])) : QString();
        const QString plain =
            Index == 0 || Index == 1
                ? PlainLoadFailure(error, QString::fromStdString(SoundFile[Index]))
                : QString();
        if (!plain.isEmpty()) {
            errorReporter_(plain + QStringLiteral("\n\nThe program ends. For a report:\n%1")
                                       .arg(DescribeError(error)));
            return;
        }
        errorReporter_(QStringLiteral("The program failed while %1%2.\n\n%3")
                           .arg(doing, where, DescribeError(error)));
    }
}

void FrmSound::closeEvent(QCloseEvent* event) {
    if (handlersRunning_ > 0) {
        event->ignore();
        waiting_.push_back({nullptr, false, [this] { close(); }, nullptr, false});
        return;
    }
    int16_t cancel = 0;
    RunUserHandler(nullptr, "closing the window", -1, [this, &cancel] { Form_Unload(cancel); });
    event->accept();
}

}  // namespace ui
