// The window's own title bar, where the toolkit would draw one that cannot show it: on Wayland,
// where the compositor leaves the title bar to the program (GNOME, weston), Qt's decoration
// centres the title over the whole width at a fixed size and cuts it at its buttons, and offers
// to maximize a window of fixed size. This one shows the whole title, minimize and close; a drag
// on it moves the window.
//
// Threads: the GUI thread only. Owned by the window it is made for (its Qt parent); owns its
// title and buttons.
#pragma once

#include <QWidget>

class QLabel;
class QMouseEvent;
class QToolButton;

namespace ui {

// Whether the window draws its own title bar: on Wayland where the compositor draws none for
// its clients, unless the user asked Qt for its own decorations
// (QT_WAYLAND_DISABLE_WINDOWDECORATION set to 0 keeps them, as any other value removes all). Where
// the compositor offers its bar, the window takes it like every other window (Qt asks for it). The
// choice is logged under the category "directsound.window" at info level
// (QT_LOGGING_RULES="directsound.window.info=true").
bool OwnTitleBar();

class TitleStrip : public QWidget {
  public:
    // Shows the window's title as it is now.
    explicit TitleStrip(QWidget* window);

    // Its height for the window's font.
    int Height() const;
    // Spans the window's top, width pixels wide.
    void Place(int width);

  protected:
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QLabel* title_ = nullptr;
    QToolButton* minimize_ = nullptr;
    QToolButton* close_ = nullptr;
};

}  // namespace ui
