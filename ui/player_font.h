// The program's font for every widget.
//
// Threads: the GUI thread only.
#pragma once

namespace ui {

// Sets the toolkit's default font to the program's own: one family at one size, whatever the
// desktop's font, since the controls' sizes are fixed. Call once the QApplication exists, before
// any window is built.
void ApplyPlayerFont();

}  // namespace ui
