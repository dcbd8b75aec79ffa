// The player window: two sound slots side by side, each with its buttons, capability check boxes
// and live sliders, and the handlers that turn user actions and end-of-playback notifications into
// sound-bank calls.
//
// Threads: everything here runs on the GUI thread, but for the mailbox's waker. The sound
// layer's end-of-playback notification reaches DXCallback through the event loop (see
// NotificationMailbox).
//
// One handler at a time, whatever sends the event: a long load keeps the event loop turning (for
// repaints), and what arrives meanwhile (mouse and keyboard input, an assistive tool's press,
// toggle or value, a notification, a close, a change the handler itself makes to a slider) does
// not run inside it. What is aimed at a control that is enabled then waits and runs once the
// handler has ended, in the order it came, if the control is still enabled; what is aimed at a
// disabled control is dropped. A slider's change while it is disabled is dropped too, whenever
// it comes: the slot's sound id may by then be another slot's sound.
//
// Errors: a sound-bank error in a handler run for a user action, the load or the unload is shown
// in a message box that names its kind, code and what the window was doing, and the program ends
// with status 1. An error in DirectXEvent_DXCallback becomes its failure result; nothing is shown.
//
// Ownership: the window owns its controls (their Qt parent) and shares the mailbox; the bank is
// the caller's and must outlive it.
//
// One class, its jobs in files of their own: frm_sound.cpp (construction and the handlers),
// frm_sound_sequencing.cpp (Form_Load first, one handler at a time, what waits),
// frm_sound_notifications.cpp (the mailbox's flush and pump), frm_sound_controls.cpp (the
// controls and their wiring), frm_sound_geometry.cpp (their places at the scale they need).
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sound/device.h"
#include "sound/sound_bank.h"
#include "ui/notification_mailbox.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QMoveEvent;
class QPushButton;
class QScreen;
class QShowEvent;
class QSlider;
class QWindow;

namespace ui {

inline constexpr const char* kWindowTitle = "DirectSound Player";
inline constexpr const char* kSlotTitles[2] = {QT_TR_NOOP("Sound One"), QT_TR_NOOP("Sound Two")};

class TitleStrip;

class FrmSound : public QWidget, public sound::DirectXEvent {
    Q_OBJECT

  public:
    // Shows the error and ends the program; tests install one that records instead.
    using ErrorReporter = std::function<void(const QString& text)>;

    // When Form_Load runs: from the constructor, or once the window's first frame has been
    // painted, so that the window is on screen while the sound device opens. Either way it runs
    // once, before any other handler: an action that comes first runs it first.
    enum class LoadTiming { AtConstruction, AfterFirstPaint };

    // The bank must outlive the window. Notifications of the sound layer arrive through mailbox,
    // when given (its waker is the one the bank's device was made with).
    explicit FrmSound(sound::SoundBank& bank, ErrorReporter errorReporter = {},
                      LoadTiming loadTiming = LoadTiming::AtConstruction,
                      std::shared_ptr<NotificationMailbox> mailbox = {});
    ~FrmSound() override;

    // Two controls of one kind, indexed by slot (0 left, 1 right).
    template <typename Control>
    using ControlArray = std::array<Control*, 2>;

    // Owned by the window (Qt parent).
    ControlArray<QLabel> Label1{};
    ControlArray<QPushButton> CmdLoad{}, CmdDelete{}, CmdPlay{}, CmdPause{}, CmdStop{};
    ControlArray<QCheckBox> ChkDelete{}, ChkFrequency{}, ChkLoop{}, ChkPan{}, ChkVolume{};
    ControlArray<QLabel> LblFrequency{}, LblPan{}, LblVolume{};
    ControlArray<QSlider> SldFrequency{}, SldPan{}, SldVolume{};

    // Slot variables.
    std::array<std::string, 2> SoundFile{};
    std::array<sound::SoundIndex, 2> SoundId{};

    // Handlers. Each runs to its end before the next event is handled.
    void Form_Load();
    void CmdLoad_Click(int16_t Index);
    void CmdDelete_Click(int16_t Index);
    void CmdPlay_Click(int16_t Index);
    void CmdPause_Click(int16_t Index);
    void CmdStop_Click(int16_t Index);
    void SldFrequency_Change(int16_t Index);
    void SldPan_Change(int16_t Index);
    void SldVolume_Change(int16_t Index);
    sound::DeviceResult DirectXEvent_DXCallback(int32_t eventid);
    void Form_Unload(int16_t& Cancel);

    // DirectXEvent
    sound::DeviceResult DXCallback(int32_t eventid) override {
        return DirectXEvent_DXCallback(eventid);
    }

    // The window's client size and a control's geometry, in twips, converted at this DPI.
    static int TwipsToPixels(int twips, double dpi);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    // A font or style the desktop imposes later (a platform theme applies its own once the
    // event loop runs) lays the window out again at the scale it needs.
    void changeEvent(QEvent* event) override;
    // Where the window now stands may give it another room (its screen, its frame once a window
    // manager has put one around it): the layout follows.
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    // Holds back the window's input while a handler runs (the class comment).
    bool eventFilter(QObject* watched, QEvent* event) override;

  private slots:
    // Queued by the mailbox: runs the device's flush, which calls DXCallback.
    void FlushNotifications();
    // The window moved to another screen, or its screen's available area changed.
    void ScreenChanged(QScreen* screen);
    void RoomChanged();

  private:
    friend class NotificationMailbox;
    // The mailbox's pump during a long load: a busy cursor, repaints and no user input; a close
    // and notifications that come meanwhile wait until the load is done.
    void WhileLoading(bool finished);

    void BuildControls();
    // Places every control at its twips, converted at the screen's DPI times the scale the
    // font and style in effect need: 1 at the model font, more where a caption, a check box's
    // indicator or a slider's handle would not fit (the window and every control grow alike).
    // The scale is capped by the room the window has on its screen (its available area less
    // the window's frame), never below 1; where the font needs more, the controls' font is
    // made smaller, the largest at which every caption stays whole.
    void ApplyGeometry();
    // Lays out at this scale (the window's size and every control's geometry).
    void PlaceAt(double scale);
    // The largest size the window may take: its screen's available area less its frame; empty
    // where it has no screen.
    QSize Room() const;
    // Lays out again, once the events in the queue have been handled, unless already asked.
    void ScheduleGeometry();
    struct PlacedControl {
        QWidget* control;
        int slot;
        int left, top, width, height;  // twips
    };
    std::vector<PlacedControl> placed_;
    TitleStrip* titleStrip_ = nullptr;  // the window's own title bar, where it draws one
    bool geometryPending_ = false;
    bool fontsShrunk_ = false;  // the controls carry a font smaller than the one they inherit
    QSize laidOutFor_;          // the room of the last layout
    // The window whose screen changes are followed (ours; compared, never used).
    const QWindow* watchedWindow_ = nullptr;
    QMetaObject::Connection roomWatch_;  // the available area of the window's screen
    // The focused control, where it is one of the slot's: a load or a delete that greys it
    // moves the focus to where the slot goes on (its Play, its Load), never out of the slot.
    QWidget* FocusInSlot(int16_t Index) const;
    // Runs Form_Load unless it has run or is running.
    void Load();
    // Runs a handler of a user action aimed at control, after Form_Load; an error is reported
    // and ends the program.
    void RunUserHandler(QWidget* control, const char* doing, int16_t Index,
                        const std::function<void()>& handler);
    void RunHandler(const char* doing, int16_t Index, const std::function<void()>& handler);
    static void CheckIndex(int16_t Index);

    // An action that came while a handler ran: a call, run as a handler or not (a close, a
    // toggle: they start their own), or input to replay to its control.
    struct Waiting {
        QPointer<QWidget> control;  // aimed at it: runs only while it is enabled
        bool aimed = false;
        std::function<void()> action;
        std::unique_ptr<QEvent> input;
        bool asHandler = true;
    };
    // Runs action now, as a handler, unless one runs: then it waits (the class comment).
    void Submit(QWidget* control, std::function<void()> action);
    void RunAsHandler(const std::function<void()>& action);
    void RunWaiting();
    // A check box toggled while a handler runs (by an assistive tool) is set back; the toggle
    // waits.
    void HoldBackToggle(QAbstractButton* box, bool checked);
    sound::SoundBank& bank_;
    std::shared_ptr<NotificationMailbox> mailbox_;
    ErrorReporter errorReporter_;
    LoadTiming loadTiming_;
    enum class LoadState { NotLoaded, Loading, Loaded } loadState_ = LoadState::NotLoaded;
    bool loadPosted_ = false;
    bool failed_ = false;   // an error was reported; no handler runs any more
    bool loading_ = false;  // a long load pumps the event loop
    int handlersRunning_ = 0;
    bool runningWaiting_ = false;
    std::deque<Waiting> waiting_;
};

}  // namespace ui
