// The program, put together: the display check, the application, the sound bank over our mixer,
// the window wired to receive the mixer's notifications, and the event loop. beforeShow (for
// benchmarks) runs once the window is built, just before it is shown.
#pragma once

#include <functional>

class QWidget;

namespace app {

int RunPlayer(int argc, char** argv, const std::function<void(QWidget&)>& beforeShow = {});

}  // namespace app
