// Idle probe: what a program costs the machine while it waits for the user. The player loads the
// sound of slot one, plays it for half a second and stops it; 2 s after the stop the probe
// measures the whole process (every thread, also those that end meanwhile) for kMeasured: CPU
// time and context switches, each a wakeup of some thread. It prints them and quits.
// Built with BARE_WINDOW, the same for a bare Qt window program (no sound: the measure starts
// 2.5 s after the window is shown); with BARE_WITH_AUDIO also, it keeps SDL2's default output
// open and playing silence, as a program that never closes its output does.
#include <sys/resource.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <ctime>

#ifdef BARE_WITH_AUDIO
#include "bare_sdl_output.h"
#endif
#ifndef BARE_WINDOW
#include "app/player.h"
#include "ui/frm_sound.h"
#endif

namespace {

constexpr int kPlayedMs = 500;
constexpr int kSettleMs = 2000;  // after the stop
constexpr int kMeasuredMs = 10000;

struct Usage {
    double cpuSeconds = 0;
    long switches = 0;
};

Usage Now() {
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9,
            usage.ru_nvcsw + usage.ru_nivcsw};
}

void MeasureAndQuit(QObject* context) {
    QTimer::singleShot(kSettleMs, context, [context] {
        const Usage before = Now();
        QTimer::singleShot(kMeasuredMs, context, [before] {
            const Usage after = Now();
            const double seconds = kMeasuredMs / 1000.0;
            std::printf("cpu_percent: %.4f\nwakeups_per_s: %.2f\n",
                        100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds,
                        static_cast<double>(after.switches - before.switches) / seconds);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
}

}  // namespace

int main(int argc, char** argv) {
#ifdef BARE_WINDOW
    QApplication app(argc, argv);
#ifdef BARE_WITH_AUDIO
    if (!bench_support::OpenSilentSdlOutput())
        return 1;
#endif
    QWidget window;
    window.setWindowTitle("Bare");
    window.resize(212, 452);
    window.show();
    QTimer::singleShot(kPlayedMs, &window, [&window] { MeasureAndQuit(&window); });
    return app.exec();
#else
    return app::RunPlayer(argc, argv, [](QWidget& shown) {
        auto& window = static_cast<ui::FrmSound&>(shown);
        // After Form_Load, which runs after the first paint.
        QTimer::singleShot(500, &window, [&window] {
            window.CmdLoad[0]->click();
            if (!window.CmdPlay[0]->isEnabled()) {
                std::fprintf(stderr, "idle probe: slot one did not load\n");
                QCoreApplication::exit(1);
                return;
            }
            window.CmdPlay[0]->click();
            QTimer::singleShot(kPlayedMs, &window, [&window] {
                window.CmdStop[0]->click();
                MeasureAndQuit(&window);
            });
        });
    });
#endif
}
