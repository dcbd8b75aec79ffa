// How the sound bank's start-up failure reaches the user.
//
// Threads: the GUI thread only (a modal message box).
#pragma once

#include <string>

namespace ui {

// The sound bank's start-up failure report: a message box with the text and a single OK
// button under the application's title (the bank then ends the program). Returns once the box
// is closed.
void ShowStartupFailure(const std::string& message);

}  // namespace ui
