// A push button that Return and Enter press as Space does: the window has no default button, so
// the key a keyboard user reaches for first presses the focused one (Qt clicks on Return only for
// a dialog's default buttons). One click per press: the keyboard's repeats of a held key are
// ignored.
//
// Threads: the GUI thread only. Owned by its Qt parent.
#pragma once

#include <QPushButton>

class QKeyEvent;

namespace ui {

class PushButton : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace ui
