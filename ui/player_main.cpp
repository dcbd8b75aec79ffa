#include "ui/player_main.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "sound/mixer/mixer_device.h"
#include "sound/sound_bank.h"
#include "ui/frm_sound.h"

namespace ui {

int RunPlayer(int argc, char** argv, const std::function<void(QWidget&)>& whenShown) {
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
    sound::SoundBank bank(sound::mixer::MixerDirectXFactory(QtEventLoopPoster()),
                          sound::RunningProgramFolder(), ShowStartupFailure);
    FrmSound window(bank);
    window.show();
    if (whenShown)
        QTimer::singleShot(0, &window, [&window, &whenShown] { whenShown(window); });
    return app.exec();
}

}  // namespace ui
