// The DirectSound Player: the window over the sound bank over our own mixer.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "sound/mixer/mixer_device.h"
#include "sound/sound_bank.h"
#include "ui/frm_sound.h"

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(
            stderr,
            "DirectSound Player needs a desktop: neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(ui::kWindowTitle);
    sound::SoundBank bank(sound::mixer::MixerDirectXFactory(ui::QtEventLoopPoster()),
                          sound::RunningProgramFolder(), ui::ShowStartupFailure);
    ui::FrmSound window(bank);
    window.show();
    return app.exec();
}
