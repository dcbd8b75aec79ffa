// Start-up probe of the player: it quits as soon as its window is shown, printing the time and
// its resident memory at that moment. Built with BARE_WINDOW, the same for a bare Qt window program
// that links Qt alone.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#ifndef BARE_WINDOW
#include "ui/player_main.h"
#endif

namespace {

// Prints when the window was shown (steady clock, ns) and the resident memory then.
void ReportAndQuit(QWidget&) {
    std::printf(
        "shown_ns: %lld\n",
        static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef BARE_WINDOW
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Bare");
    window.resize(212, 452);
    window.show();
    QTimer::singleShot(0, &window, [&window] { ReportAndQuit(window); });
    return app.exec();
#else
    return ui::RunPlayer(argc, argv, ReportAndQuit);
#endif
}
