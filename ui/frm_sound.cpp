// The window's construction and its handlers: what each user action and end-of-playback
// notification asks of the sound bank, and which controls it enables.
#include "ui/frm_sound.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <utility>

#include "sound/sound_errors.h"

namespace ui {

using sound::Boolean;

namespace {

Boolean TickedAsBoolean(const QCheckBox* box) {
    return box->isChecked() ? sound::True : sound::False;
}

}  // namespace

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

QWidget* FrmSound::FocusInSlot(int16_t Index) const {
    QWidget* focused = focusWidget();
    const bool inSlot = std::any_of(placed_.begin(), placed_.end(), [&](const PlacedControl& p) {
        return p.control == focused && p.slot == Index;
    });
    return inSlot ? focused : nullptr;
}

void FrmSound::CheckIndex(int16_t Index) {
    if (Index < 0 || Index > 1) {
        throw sound::SubscriptOutOfRangeError("slot " + std::to_string(Index) +
                                              " is outside 0 to 1");
    }
}

// ---- Handlers -----------------------------------------------------------------------------

void FrmSound::Form_Load() {
    // winId() creates the native window if there is none yet, so this also works from the
    // constructor, before the window is shown.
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
    QWidget* focused = FocusInSlot(Index);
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
    // Where the user goes next, rather than the next control in the chain (Delete).
    if (focused != nullptr && !focused->isEnabled())
        CmdPlay[Index]->setFocus(Qt::OtherFocusReason);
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
    QWidget* focused = FocusInSlot(Index);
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
    if (focused != nullptr && !focused->isEnabled())
        CmdLoad[Index]->setFocus(Qt::OtherFocusReason);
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
    // Read when the handler runs and passed on unscaled, so slider positions are in the bank's own
    // units.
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

// Calls CmdDelete_Click directly, not through RunHandler, so a failure here neither sets failed_
// nor reaches the reporter.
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
        // This catch must stay ahead of the general one, which would replace the platform's code
        // with DEVICE_INVALID_ARGUMENT.
        return sound::DeviceResult::Fail(error.Code(), error.what());
    } catch (const std::exception& error) {
        return sound::DeviceResult::Fail(sound::DEVICE_INVALID_ARGUMENT, error.what());
    }
}

void FrmSound::Form_Unload(int16_t& Cancel) {
    static_cast<void>(Cancel);  // never set: the window always closes
    bank_.DeleteAllSounds();
}

}  // namespace ui
