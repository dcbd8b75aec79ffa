#include "app/player.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sound/mixer/mixer_device.h"
#include "sound/sound_bank.h"
#include "ui/frm_sound.h"

namespace app {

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
    QApplication::setApplicationDisplayName(ui::kWindowTitle);
    // Made after Qt's own start (library loading is serialised, and Qt loads its platform plugin
    // there), the factory opens SDL2 and its thirty-odd libraries while the window is built and
    // painted; Form_Load, the first to need them, runs once the window is on screen.
    auto mailbox = std::make_shared<ui::NotificationMailbox>();
    sound::SoundBank bank(sound::mixer::MixerDirectXFactory(mailbox->Waker()),
                          sound::RunningProgramFolder(), ui::ShowStartupFailure);
    ui::FrmSound window(bank, {}, ui::FrmSound::LoadTiming::AfterFirstPaint, mailbox);
    if (beforeShow)
        beforeShow(window);
    window.show();
    return app.exec();
}

}  // namespace app
