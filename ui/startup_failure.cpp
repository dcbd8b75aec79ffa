#include "ui/startup_failure.h"

#include <QMessageBox>

#include "ui/frm_sound.h"

namespace ui {

void ShowStartupFailure(const std::string& message) {
    // Titled itself: an untitled box gets the application's name in _NET_WM_NAME alone, and
    // tools that read WM_NAME see none.
    QMessageBox::critical(nullptr, FrmSound::tr(kWindowTitle), QString::fromStdString(message),
                          QMessageBox::Ok);
}

}  // namespace ui
