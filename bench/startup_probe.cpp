// Start-up probe of the player: it reports when its window is shown (show() has returned and
// the event loop runs), then when the program is ready (the player's Form_Load, queued after the
// window's first frame, has opened the sound device), with its resident memory then, and quits.
// Built with BARE_WINDOW, the same for a bare Qt window program that links Qt alone (with
// BARE_WITH_AUDIO also, it opens SDL2's default audio output before showing it: what playing
// through Debian's SDL2 costs any program); with
// WINDOW_ONLY, for the player's window over a recording double instead of our sound layer (what
// the window and its text cost without the sound layer).
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>

#ifdef BARE_WITH_AUDIO
#include "bare_sdl_output.h"
#endif
#if defined(WINDOW_ONLY)
#include "sound/sound_bank.h"
#include "tests/support/recording_device.h"
#include "ui/frm_sound.h"
#include "ui/startup_failure.h"
#elif !defined(BARE_WINDOW)
#include "app/player.h"
#endif

#include "tests/support/resident_memory.h"

namespace {

long long NowNs() {
    return static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count());
}

void ReportReadyAndQuit() {
    std::printf("ready_ns: %lld\n", NowNs());
    if (const long kb = test_support::ResidentKb(); kb > 0)
        std::printf("VmRSS: %ld kB\n", kb);
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

// Reports "shown" at the first turn of the event loop, and "ready" after the window's first
// paint: two zero timers later, so after anything the window queued while painting.
class StartWatcher : public QObject {
  public:
    explicit StartWatcher(QWidget& window) : QObject(&window) {
        window.installEventFilter(this);
        QTimer::singleShot(0, this, [] { std::printf("shown_ns: %lld\n", NowNs()); });
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            QTimer::singleShot(0, this,
                               [this] { QTimer::singleShot(0, this, &ReportReadyAndQuit); });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool painted_ = false;
};

void WatchStart(QWidget& window) {
    new StartWatcher(window);  // owned by the window
}

}  // namespace

int main(int argc, char** argv) {
#ifdef BARE_WINDOW
    QApplication app(argc, argv);
#ifdef BARE_WITH_AUDIO
    if (!bench_support::OpenSilentSdlOutput())
        return 1;
#endif
    QWidget window;
    window.setWindowTitle("Bare");
    window.resize(212, 452);
    WatchStart(window);
    window.show();
    return app.exec();
#elif defined(WINDOW_ONLY)
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(ui::kWindowTitle);
    test_support::RecordingDevice device;
    sound::SoundBank bank(device.Factory(), sound::RunningProgramFolder(), ui::ShowStartupFailure);
    ui::FrmSound window(bank, {}, ui::FrmSound::LoadTiming::AfterFirstPaint);
    WatchStart(window);
    window.show();
    return app.exec();
#else
    return app::RunPlayer(argc, argv, WatchStart);
#endif
}
