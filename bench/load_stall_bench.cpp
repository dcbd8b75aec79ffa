// The longest time the window's thread does not turn its event loop while "Load Sound" loads a
// 480 MB WAV (45 minutes of 16-bit stereo at 44.1 kHz; 960 MB decoded), beside the same load
// without the wait pump (the load on the window's thread, as a plain program would make it),
// measured in the same run. A 1 ms timer stamps every turn of the loop; the longest gap between
// two stamps across the click is the stall. The window runs offscreen over the real sound layer
// with SDL's dummy driver.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "sound/device_objects/direct_x.h"
#include "sound/sound_bank.h"
#include "tests/support/sdl_device_options.h"
#include "tests/support/sound_file_writer.h"
#include "ui/frm_sound.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 120'000'000;  // 480 MB of 16-bit stereo

const fs::path& ProgramFolder() {
    static const fs::path folder = [] {
        const fs::path dir = fs::temp_directory_path() / ("load_stall_" + std::to_string(getpid()));
        fs::create_directories(dir / "data");
        test_support::WriteSoundFile(
            (dir / "data" / "Tada.wav").string(), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2},
            kFrames, [](int frame, int) { return static_cast<float>(frame % 100) / 200.0f; });
        return dir;
    }();
    return folder;
}

// The longest gap between turns of the event loop while slot one's sound loads, in ms.
double LongestStallDuringLoad(bool pumped) {
    auto mailbox = std::make_shared<ui::NotificationMailbox>();
    sound::device_objects::DeviceOptions options = test_support::SdlDeviceOptions();
    if (pumped)
        options.whileLoading = mailbox->WhileLoading();
    sound::SoundBank bank(sound::device_objects::DirectXFactory(mailbox->Waker(), options),
                          ProgramFolder().string());
    ui::FrmSound window(
        bank, [](const QString&) { std::abort(); }, ui::FrmSound::LoadTiming::AtConstruction,
        mailbox);
    Clock::time_point last = Clock::now();
    double longest = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    ticks.start(1);
    QTimer::singleShot(20, [&] {
        window.CmdLoad[0]->click();
        QTimer::singleShot(20, [] { QCoreApplication::quit(); });
    });
    last = Clock::now();
    QCoreApplication::exec();
    if (window.CmdLoad[0]->isEnabled())
        return -1;  // did not load
    window.close();
    return longest;
}

void BM_WindowStallDuringA480MBLoad(benchmark::State& state) {
    ProgramFolder();
    double pumped = 0, plain = 0;
    for (auto _ : state) {
        pumped = LongestStallDuringLoad(true);
        plain = LongestStallDuringLoad(false);
        if (pumped < 0 || plain < 0) {
            state.SkipWithError("the sound did not load");
            return;
        }
    }
    state.counters["stall_ms"] = pumped;
    state.counters["stall_without_pump_ms"] = plain;
}

}  // namespace

BENCHMARK(BM_WindowStallDuringA480MBLoad)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(ProgramFolder(), ignored);
    return 0;
}
