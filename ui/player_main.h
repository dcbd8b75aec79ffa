// The program around the window: the display check, the application, the sound bank over our
// mixer, the window, the event loop. whenShown (for benchmarks) runs once the window is shown
// and the event loop has started.
#pragma once

#include <functional>

class QWidget;

namespace ui {

int RunPlayer(int argc, char** argv, const std::function<void(QWidget&)>& whenShown = {});

}  // namespace ui
