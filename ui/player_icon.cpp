#include "ui/player_icon.h"

#include <QApplication>
#include <QIcon>

namespace ui {

void ApplyPlayerIcon() {
    // The name of packaging/directsound-player.desktop, without its suffix.
    QGuiApplication::setDesktopFileName(QStringLiteral("directsound-player"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/directsound-player.svg")));
}

}  // namespace ui
