#include "ui/player_main.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "sound/mixer/mixer_device.h"
#include "sound/sound_bank.h"
#include "ui/frm_sound.h"

namespace ui {

int RunPlayer(int argc, char** argv, const std::function<void(QWidget&)>& beforeShow) {
    // Without a display Qt aborts; say why instead.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(
            stderr,
            "DirectSound Player needs a desktop: neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(kWindowTitle);
    // SDL2 and its thirty-odd libraries load while the window is built and painted; Form_Load,
    // the first to need them, runs once the window is on screen. (Started after Qt's own start:
    // library loading is serialised, and Qt loads its platform plugin there.)
    sound::mixer::StartOpeningAudioSystem();
    sound::SoundBank bank(sound::mixer::MixerDirectXFactory(QtEventLoopPoster()),
                          sound::RunningProgramFolder(), ShowStartupFailure);
    FrmSound window(bank, {}, FrmSound::LoadTiming::AfterFirstPaint);
    if (beforeShow)
        beforeShow(window);
    window.show();
    return app.exec();
}

}  // namespace ui
