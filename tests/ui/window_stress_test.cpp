// The window over the real sound layer (SDL's dummy driver) under random use: clicks, ticks,
// slider moves and natural ends on both slots, with a watchdog that fails any hang over 2 s; and
// 1,000 load / play / end / delete cycles that must leave resident memory flat. Meant to run
// under the thread sanitizer as well.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sound/device_objects/direct_x.h"
#include "sound/sound_bank.h"
#include "tests/support/resident_memory.h"
#include "tests/support/sdl_device_options.h"
#include "tests/support/sound_file_writer.h"
#include "ui/frm_sound.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A program folder whose data/ holds short sounds, so that natural ends come quickly.
class ShortSounds {
  public:
    explicit ShortSounds(double seconds)
        : folder_(fs::temp_directory_path() / ("stress_" + std::to_string(::getpid()))) {
        fs::create_directories(folder_ / "data");
        for (const char* name : {"Tada.wav", "Chimes.wav"}) {
            test_support::WriteSoundFile(
                (folder_ / "data" / name).string(), {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2},
                static_cast<int>(seconds * 22050), [](int i, int c) {
                    return 0.3f * std::sin(static_cast<float>(2 * i + c) * 0.05f);
                });
        }
    }
    ~ShortSounds() { fs::remove_all(folder_); }
    std::string Folder() const { return folder_.string(); }

  private:
    fs::path folder_;
};

// Fails the test run if the heartbeat stops for more than two seconds.
class Watchdog {
  public:
    Watchdog()
        : thread_([this] {
              auto last = beats_.load();
              auto since = std::chrono::steady_clock::now();
              while (!done_.load()) {
                  std::this_thread::sleep_for(50ms);
                  const auto now = beats_.load();
                  if (now != last) {
                      last = now;
                      since = std::chrono::steady_clock::now();
                  } else if (std::chrono::steady_clock::now() - since > 2s) {
                      std::fprintf(stderr, "watchdog: no progress for 2 s, the window hangs\n");
                      std::abort();
                  }
              }
          }) {}
    ~Watchdog() {
        done_.store(true);
        thread_.join();
    }
    void Beat() { beats_.fetch_add(1); }

  private:
    std::atomic<uint64_t> beats_{0};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The window over the real sound layer (dummy driver), with sounds of the given length; errors
// are recorded instead of shown.
struct RealWindow {
    explicit RealWindow(double soundSeconds)
        : sounds(soundSeconds),
          bank(sound::device_objects::DirectXFactory(mailbox->Waker(),
                                                     test_support::SdlDeviceOptions()),
               sounds.Folder()),
          window(
              bank, [this](const QString& text) { errors.push_back(text.toStdString()); },
              ui::FrmSound::LoadTiming::AtConstruction, mailbox) {}

    ShortSounds sounds;
    std::shared_ptr<ui::NotificationMailbox> mailbox = std::make_shared<ui::NotificationMailbox>();
    sound::SoundBank bank;
    std::vector<std::string> errors;
    ui::FrmSound window;
    Watchdog watchdog;
};

using test_support::ResidentKb;

TEST(WindowStressTest, RandomUseOfBothSlotsNeverHangsOrFails) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    RealWindow real(0.05);
    auto& errors = real.errors;
    auto& window = real.window;
    auto& watchdog = real.watchdog;
    const uint32_t seed = std::random_device{}();
    std::printf("window stress seed %u\n", seed);
    std::mt19937 random(seed);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const auto deadline = std::chrono::steady_clock::now() + 6s;
    int actions = 0;
    while (std::chrono::steady_clock::now() < deadline && errors.empty()) {
        const int slot = pick(2);
        QAbstractButton* buttons[] = {window.CmdLoad[slot], window.CmdDelete[slot],
                                      window.CmdPlay[slot], window.CmdPause[slot],
                                      window.CmdStop[slot]};
        QCheckBox* boxes[] = {window.ChkDelete[slot], window.ChkFrequency[slot],
                              window.ChkLoop[slot], window.ChkPan[slot], window.ChkVolume[slot]};
        QSlider* sliders[] = {window.SldFrequency[slot], window.SldPan[slot],
                              window.SldVolume[slot]};
        switch (pick(4)) {
            case 0:
            case 1:
                if (QAbstractButton* b = buttons[pick(5)]; b->isEnabled())
                    b->click();
                break;
            case 2:
                if (QCheckBox* c = boxes[pick(5)]; c->isEnabled())
                    c->setChecked(!c->isChecked());
                break;
            default:
                if (QSlider* s = sliders[pick(3)]; s->isEnabled()) {
                    s->setValue(s->minimum() + pick(s->maximum() - s->minimum() + 1));
                }
        }
        ++actions;
        QTest::qWait(pick(15));  // lets end-of-playback notifications arrive in between
        watchdog.Beat();
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_GT(actions, 100);
    window.close();
}

TEST(WindowStressTest, ThousandLoadPlayEndDeleteCyclesKeepMemoryFlat) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    RealWindow real(0.005);
    auto& errors = real.errors;
    auto& window = real.window;
    auto& watchdog = real.watchdog;
    window.ChkDelete[0]->setChecked(true);
    auto cycle = [&] {
        window.CmdLoad[0]->click();
        window.CmdPlay[0]->click();
        // The sound ends by itself and the window deletes it.
        const bool ended = QTest::qWaitFor([&] { return window.CmdLoad[0]->isEnabled(); }, 1500);
        watchdog.Beat();
        return ended;
    };
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(cycle());  // warm up allocators and caches
    const long before = ResidentKb();
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(cycle()) << "cycle " << i;
    const long after = ResidentKb();
    std::printf("resident memory before %ld kB, after 1000 cycles %ld kB\n", before, after);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers keep freed memory (quarantine, history) on purpose: only the plain build
    // measures our own memory. Here the cycles still run, for races and leaks.
    static_cast<void>(before);
    static_cast<void>(after);
#else
    EXPECT_LT(after - before, 2048);
#endif
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(real.bank.Sounds().size(), 1u);  // every cycle reused entry 0
    window.close();
}

}  // namespace
