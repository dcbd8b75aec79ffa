#include "ui/frm_sound.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <cstdlib>
#include <utility>

#include "sound/sound_errors.h"

namespace ui {

using sound::Boolean;

namespace {

Boolean TickedAsBoolean(const QCheckBox* box) {
    return box->isChecked() ? sound::True : sound::False;
}

QString Describe(const std::exception& error) {
    if (const auto* soundError = dynamic_cast<const sound::SoundError*>(&error)) {
        QString kind = soundError->Kind();
        if (const auto* platform = dynamic_cast<const sound::PlatformFailureError*>(&error)) {
            kind += QStringLiteral(" (code %1)").arg(platform->Code());
        }
        return kind + QStringLiteral(":\n") + QString::fromStdString(error.what());
    }
    return QString::fromStdString(error.what());
}

// A sound file that could not be made into a buffer, in plain words: what is wrong with it and
// what to do; empty for any other error.
QString PlainLoadFailure(const std::exception& error, const QString& file) {
    const auto* platform = dynamic_cast<const sound::PlatformFailureError*>(&error);
    if (platform == nullptr || platform->Call() != "CreateSoundBufferFromFile")
        return {};
    const char* wrong = nullptr;
    const char* todo = nullptr;
    switch (platform->Code()) {
        case sound::DEVICE_FILE_NOT_FOUND:
            wrong = "it is missing";
            todo =
                "Put it back in the folder \"data\" beside the program, or reinstall the player.";
            break;
        case sound::DEVICE_UNSUPPORTED_FORMAT:
            wrong = "it is not a sound file, or in a format the player does not play";
            todo = "Replace it with a WAV, AIFF, FLAC, Ogg or MP3 file.";
            break;
        case sound::DEVICE_TOO_MANY_CHANNELS:
            wrong = "it has more than two channels";
            todo = "Replace it with a mono or stereo sound.";
            break;
        case sound::DEVICE_EMPTY_SOUND:
            wrong = "it holds no sound";
            todo = "Replace it with a sound file that holds sound.";
            break;
        case sound::DEVICE_OUT_OF_MEMORY:
            wrong = "it is too large for the memory the player may use";
            todo = "Use a shorter sound, or close other programs and start the player again.";
            break;
        case sound::DEVICE_READ_FAILED:
            wrong = "it could not be read";
            todo = "Check that the file is readable and the disk answers.";
            break;
        case sound::DEVICE_NO_DEVICE:
            wrong = "the sound output is gone";
            todo = "Check the sound output and start the player again.";
            break;
        default:
            wrong = "the sound system refused it";
            todo = "Start the player again; if it happens again, report the details below.";
            break;
    }
    return FrmSound::tr("The sound file \"%1\" could not be loaded: %2.\n%3")
        .arg(file, FrmSound::tr(wrong), FrmSound::tr(todo));
}

}  // namespace

void ShowStartupFailure(const std::string& message) {
    // Titled itself: an untitled box gets the application's name in _NET_WM_NAME alone, and
    // tools that read WM_NAME see none.
    QMessageBox::critical(nullptr, FrmSound::tr(kWindowTitle), QString::fromStdString(message),
                          QMessageBox::Ok);
}

FrmSound::FrmSound(sound::SoundBank& bank, ErrorReporter errorReporter, LoadTiming loadTiming,
                   std::shared_ptr<NotificationMailbox> mailbox)
    : bank_(bank),
      mailbox_(std::move(mailbox)),
      errorReporter_(std::move(errorReporter)),
      loadTiming_(loadTiming) {
    if (!errorReporter_) {
        errorReporter_ = [this](const QString& text) {
            QMessageBox::critical(this, tr(kWindowTitle), text);
            QCoreApplication::exit(1);
        };
    }
    setWindowTitle(tr(kWindowTitle));
    BuildControls();
    QCoreApplication::instance()->installEventFilter(this);
    if (mailbox_)
        mailbox_->Attach(this);
    if (loadTiming_ == LoadTiming::AtConstruction)
        Load();
}

FrmSound::~FrmSound() {
    QCoreApplication::instance()->removeEventFilter(this);
    if (mailbox_)
        mailbox_->Detach();
}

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
            errorReporter_(
                plain +
                QStringLiteral("\n\nThe program ends. For a report:\n%1").arg(Describe(error)));
            return;
        }
        errorReporter_(QStringLiteral("The program failed while %1%2.\n\n%3")
                           .arg(doing, where, Describe(error)));
    }
}

void FrmSound::CheckIndex(int16_t Index) {
    if (Index < 0 || Index > 1) {
        throw sound::SubscriptOutOfRangeError("slot " + std::to_string(Index) +
                                              " is outside 0 to 1");
    }
}

// ---- Handlers -----------------------------------------------------------------------------

void FrmSound::Form_Load() {
    bank_.InitSound(static_cast<int32_t>(winId()));
    SoundFile[0] = "Tada.wav";
    SoundFile[1] = "Chimes.wav";
}

void FrmSound::CmdLoad_Click(int16_t Index) {
    CheckIndex(Index);  // before any control of the slot is touched
    const Boolean autoDelete = TickedAsBoolean(ChkDelete[Index]);
    const Boolean frequency = TickedAsBoolean(ChkFrequency[Index]);
    const Boolean pan = TickedAsBoolean(ChkPan[Index]);
    const Boolean volume = TickedAsBoolean(ChkVolume[Index]);
    const Boolean looping = TickedAsBoolean(ChkLoop[Index]);
    SoundId[Index] = bank_.CreateSound(SoundFile[Index], sound::True, sound::False, autoDelete,
                                       frequency, pan, volume, looping, this);
    CmdDelete[Index]->setEnabled(true);
    CmdPlay[Index]->setEnabled(true);
    CmdPause[Index]->setEnabled(true);
    CmdStop[Index]->setEnabled(true);
    if (ChkFrequency[Index]->isChecked()) {
        SldFrequency[Index]->setEnabled(true);
        LblFrequency[Index]->setEnabled(true);
    }
    if (ChkPan[Index]->isChecked()) {
        SldPan[Index]->setEnabled(true);
        LblPan[Index]->setEnabled(true);
    }
    if (ChkVolume[Index]->isChecked()) {
        SldVolume[Index]->setEnabled(true);
        LblVolume[Index]->setEnabled(true);
    }
    CmdLoad[Index]->setEnabled(false);
    ChkDelete[Index]->setEnabled(false);
    ChkFrequency[Index]->setEnabled(false);
    ChkLoop[Index]->setEnabled(false);
    ChkPan[Index]->setEnabled(false);
    ChkVolume[Index]->setEnabled(false);
    CheckIndex(Index);
    // Below the slider's range (a sound without frequency control reports 0) the slider shows
    // its minimum; nothing reads the value before the next load writes it again.
    SldFrequency[Index]->setValue(bank_.GetSoundFrequency(SoundId[Index]));
}

void FrmSound::CmdDelete_Click(int16_t Index) {
    CheckIndex(Index);
    bank_.StopSound(SoundId[Index]);
    CheckIndex(Index);
    bank_.DeleteSound(SoundId[Index]);
    SldFrequency[Index]->setEnabled(false);
    LblFrequency[Index]->setEnabled(false);
    SldPan[Index]->setEnabled(false);
    LblPan[Index]->setEnabled(false);
    SldVolume[Index]->setEnabled(false);
    LblVolume[Index]->setEnabled(false);
    CmdDelete[Index]->setEnabled(false);
    CmdPlay[Index]->setEnabled(false);
    CmdPause[Index]->setEnabled(false);
    CmdStop[Index]->setEnabled(false);
    CmdLoad[Index]->setEnabled(true);
    ChkDelete[Index]->setEnabled(true);
    ChkFrequency[Index]->setEnabled(true);
    ChkLoop[Index]->setEnabled(true);
    ChkPan[Index]->setEnabled(true);
    ChkVolume[Index]->setEnabled(true);
}

void FrmSound::CmdPlay_Click(int16_t Index) {
    CheckIndex(Index);
    bank_.PlaySound(SoundId[Index]);
}

void FrmSound::CmdPause_Click(int16_t Index) {
    CheckIndex(Index);
    bank_.PauseSound(SoundId[Index]);
}

void FrmSound::CmdStop_Click(int16_t Index) {
    CheckIndex(Index);
    bank_.StopSound(SoundId[Index]);
}

void FrmSound::SldFrequency_Change(int16_t Index) {
    CheckIndex(Index);
    const auto value = static_cast<int32_t>(SldFrequency[Index]->value());
    bank_.SetSoundFrequency(SoundId[Index], value);
}

void FrmSound::SldPan_Change(int16_t Index) {
    CheckIndex(Index);
    const auto value = static_cast<int32_t>(SldPan[Index]->value());
    bank_.SetSoundPan(SoundId[Index], value);
}

void FrmSound::SldVolume_Change(int16_t Index) {
    CheckIndex(Index);
    const auto value = static_cast<int32_t>(SldVolume[Index]->value());
    bank_.SetSoundVolume(SoundId[Index], value);
}

sound::DeviceResult FrmSound::DirectXEvent_DXCallback(int32_t eventid) {
    if (failed_)
        return {};
    try {
        const sound::SoundIndex id = bank_.LookupSoundByEvent(eventid);
        if (SoundId[0] == id)
            CmdDelete_Click(0);
        if (SoundId[1] == id)
            CmdDelete_Click(1);
        return {};
    } catch (const sound::PlatformFailureError& error) {
        return sound::DeviceResult::Fail(error.Code(), error.what());
    } catch (const std::exception& error) {
        return sound::DeviceResult::Fail(sound::DEVICE_INVALID_ARGUMENT, error.what());
    }
}

void FrmSound::Form_Unload(int16_t& Cancel) {
    static_cast<void>(Cancel);  // never set: the window always closes
    bank_.DeleteAllSounds();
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
