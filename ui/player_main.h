// The program around the window: the display check, the application, the sound bank over our
// mixer, the window, the event loop. beforeShow (for benchmarks) runs once the window is built,
// just before it is shown.
#pragma once

#include <functional>

class QWidget;

namespace ui {

int RunPlayer(int argc, char** argv, const std::function<void(QWidget&)>& beforeShow = {});

}  // namespace ui
