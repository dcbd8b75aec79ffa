// The player window: two sound slots side by side, each with its buttons, capability check boxes
// and live sliders, and the handlers that turn user actions and end-of-playback notifications into
// sound-bank calls.
//
// Threads: everything here runs on the GUI thread. The sound layer's end-of-playback
// notification reaches DXCallback through the event loop (QtEventLoopPoster), so it runs one at
// a time with every other handler.
//
// Errors: a sound-bank error in a handler run for a user action, the load or the unload is shown
// in a message box that names its kind, code and what the window was doing, and the program ends
// with status 1. An error in DirectXEvent_DXCallback becomes its failure result; nothing is shown.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "sound/device.h"
#include "sound/mixer/mixer_device.h"
#include "sound/sound_bank.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace ui {

// Posts the sound layer's notification tasks into the GUI thread's event loop.
sound::mixer::NotificationPoster QtEventLoopPoster();

inline constexpr const char* kWindowTitle = "DirectSound Player";

// The sound bank's start-up failure report: a message box with the text and a single OK
// button under the application's title; then the program ends with status 1.
[[noreturn]] void ShowStartupFailure(const std::string& message);

class FrmSound : public QWidget, public sound::DirectXEvent {
  public:
    // Shows the error and ends the program; tests install one that records instead.
    using ErrorReporter = std::function<void(const QString& text)>;

    // When Form_Load runs: from the constructor, or once the window's first frame has been
    // painted, so that the window is on screen while the sound device opens. Either way it runs
    // once, before any other handler: an action that comes first runs it first.
    enum class LoadTiming { AtConstruction, AfterFirstPaint };

    // The bank must outlive the window.
    explicit FrmSound(sound::SoundBank& bank, ErrorReporter errorReporter = {},
                      LoadTiming loadTiming = LoadTiming::AtConstruction);
    ~FrmSound() override;

    template <typename Control>
    using Slots = std::array<Control*, 2>;

    // Control arrays, indexed by slot (0 left, 1 right). Owned by the window (Qt parent).
    Slots<QLabel> Label1{};
    Slots<QPushButton> CmdLoad{}, CmdDelete{}, CmdPlay{}, CmdPause{}, CmdStop{};
    Slots<QCheckBox> ChkDelete{}, ChkFrequency{}, ChkLoop{}, ChkPan{}, ChkVolume{};
    Slots<QLabel> LblFrequency{}, LblPan{}, LblVolume{};
    Slots<QSlider> SldFrequency{}, SldPan{}, SldVolume{};

    // Slot variables.
    std::array<std::string, 2> SoundFile{};
    std::array<sound::SoundId, 2> SoundId{};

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

  private:
    void BuildControls();
    // Runs Form_Load unless it has run or is running.
    void Load();
    // Runs a handler of a user action, after Form_Load; an error is reported and ends the
    // program.
    void RunUserHandler(const char* doing, int16_t Index, const std::function<void()>& handler);
    void RunHandler(const char* doing, int16_t Index, const std::function<void()>& handler);
    static void CheckIndex(int16_t Index);

    sound::SoundBank& bank_;
    ErrorReporter errorReporter_;
    LoadTiming loadTiming_;
    enum class LoadState { NotLoaded, Loading, Loaded } loadState_ = LoadState::NotLoaded;
    bool loadPosted_ = false;
    bool failed_ = false;  // an error was reported; no handler runs any more
};

}  // namespace ui
