// The program's icon and its desktop entry, for every window it opens.
//
// Threads: the GUI thread only.
#pragma once

namespace ui {

// Gives every window the program's own icon (drawn from the SVG built into the program; through
// Qt's SVG icon engine, libqt6svg6) and names the desktop entry the windows belong to, which is
// how a Wayland compositor finds the icon (the xdg_toplevel's app id). Call once the
// QApplication exists, before any window is built.
void ApplyPlayerIcon();

}  // namespace ui
