// From a click on "Play Sound" to the first non-silent period handed to the audio device, beside
// its limit (one period plus 5 ms) computed from the period obtained in the same run. The window
// runs offscreen over the real sound layer with SDL's dummy driver, which calls back in real time.
// Measured with the output open (clicks a moment apart) and after idle (the output closed, to be
// opened by the click).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "sound/device_objects/direct_x.h"
#include "sound/output/sdl_output.h"
#include "sound/sound_bank.h"
#include "ui/frm_sound.h"

namespace {

using Clock = std::chrono::steady_clock;

// The program's SDL2 output, watched: while firstSound holds 0, the audio thread stores there
// the time at which it hands the device its first non-silent period.
class FirstSoundProbe : public sound::output::OutputBackend, sound::output::OutputRenderer {
  public:
    FirstSoundProbe(int32_t periodFrames, std::atomic<int64_t>& firstSound)
        : sdl_(sound::output::MakeSdlOutput({.periodFrames = periodFrames, .fallbackRate = 48000})),
          firstSound_(firstSound) {}

    bool Prepare(std::string& error) override { return sdl_->Prepare(error); }
    int32_t Open(sound::output::OutputRenderer& renderer, std::string& error) override {
        renderer_ = &renderer;
        return sdl_->Open(*this, error);
    }
    void Start() override { sdl_->Start(); }
    void Close() override { sdl_->Close(); }
    bool Lost(std::string& why) override { return sdl_->Lost(why); }
    bool WantsReopen(bool quiet) override { return sdl_->WantsReopen(quiet); }
    bool Reopen(std::string& error) override { return sdl_->Reopen(error); }

  private:
    void RenderOutput(float* out, int frames) noexcept override {
        renderer_->RenderOutput(out, frames);
        if (firstSound_.load(std::memory_order_relaxed) == 0 &&
            std::any_of(out, out + 2 * frames, [](float x) { return x != 0.0f; })) {
            firstSound_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        }
    }
    bool Building() const noexcept override { return renderer_->Building(); }

    std::unique_ptr<sound::output::OutputBackend> sdl_;
    std::atomic<int64_t>& firstSound_;
    sound::output::OutputRenderer* renderer_ = nullptr;
};

// Argument 1: each click comes after the player has gone idle, its output closed.
void BM_ClickPlayToFirstSound(benchmark::State& state) {
    const bool afterIdle = state.range(0) == 1;
    std::atomic<int64_t> firstSound{0};
    const int32_t periodFrames = sound::output::SdlOutputOptions{}.periodFrames;
    sound::device_objects::DeviceOptions options;
    options.makeOutput = [periodFrames, &firstSound] {
        return std::make_shared<FirstSoundProbe>(periodFrames, firstSound);
    };
    auto mailbox = std::make_shared<ui::NotificationMailbox>();
    sound::SoundBank bank(sound::device_objects::DirectXFactory(mailbox->Waker(), options),
                          sound::RunningProgramFolder());
    ui::FrmSound window(
        bank, [](const QString&) { std::abort(); }, ui::FrmSound::LoadTiming::AtConstruction,
        mailbox);
    srandom(1);
    window.CmdLoad[0]->click();
    double worst = 0, total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        firstSound.store(1);  // ignore what is still sounding
        window.CmdStop[0]->click();
        // The stop's fade has passed (or, after idle, the output has closed, which it does after
        // a second of silence); and a wait of random length, so that clicks land at every point
        // of the device's period rather than at one (a fixed wait locks onto its phase).
        QTest::qWait((afterIdle ? 1300 : 60) + static_cast<int>(random() % 25));
        firstSound.store(0);
        const int64_t clicked = Clock::now().time_since_epoch().count();
        window.CmdPlay[0]->click();
        while (firstSound.load() == 0) {
            if (Clock::now().time_since_epoch().count() - clicked > 1'000'000'000) {
                state.SkipWithError("no sound within a second");
                return;
            }
        }
        const double ms = static_cast<double>(firstSound.load() - clicked) / 1e6;
        worst = std::max(worst, ms);
        total += ms;
        ++runs;
        state.SetIterationTime(ms / 1000.0);
    }
    const double periodMs = periodFrames * 1000.0 / 48000.0;
    state.counters["worst_ms"] = worst;
    state.counters["mean_ms"] = total / static_cast<double>(std::max<int64_t>(runs, 1));
    state.counters["limit_ms"] = periodMs + 5.0;
    window.close();
}

}  // namespace

BENCHMARK(BM_ClickPlayToFirstSound)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100);
BENCHMARK(BM_ClickPlayToFirstSound)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
