#include "app/player.h"

#include <QApplication>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sound/device.h"
#include "sound/device_objects/direct_x.h"
#include "sound/output/output_choice.h"
#include "sound/sound_bank.h"
#include "ui/frm_sound.h"
#include "ui/player_font.h"
#include "ui/player_icon.h"
#include "ui/startup_failure.h"

namespace app {

namespace {

// While the application starts: Qt's messages wait here, and a fatal one (no display could be
// reached, so no platform plugin started) becomes one line and exit status 1 instead of an
// abort. Once started, the waiting messages go out as usual.
std::vector<std::pair<QtMsgType, QString>>& StartMessages() {
    static std::vector<std::pair<QtMsgType, QString>> messages;
    return messages;
}

void CatchFatalStart(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtFatalMsg) {
        StartMessages().emplace_back(type, message);
        return;
    }
    // The first warning says what went wrong ("could not connect to display :99").
    const QString reason = StartMessages().empty() ? message : StartMessages().front().second;
    std::fprintf(stderr, "DirectSound Player cannot open its window: %s\n",
                 reason.simplified().toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);  // inside Qt's start: nothing is there to tear down
}

// The threads the window needs before it can show anything: the toolkit's display reader and its
// D-Bus connection (whose failure the toolkit answers by waiting forever, inside the first
// widget), and the one that opens the sound library meanwhile.
constexpr int kThreadsToOpenTheWindow = 3;

// Whether that many threads can run at once; why not, when they cannot (at the limit of
// processes of `ulimit -u`, or of virtual memory, `ulimit -v`).
bool ThreadsCanStart(int count, std::string& why) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::thread> threads;
    try {
        for (int i = 0; i < count; ++i) {
            threads.emplace_back([&] {
                std::unique_lock lock(mutex);
                released.wait(lock, [&] { return release; });
            });
        }
    } catch (const std::system_error& error) {
        why = sound::ThreadStartFailure(error.code().value(), "").Detail;
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    return static_cast<int>(threads.size()) == count;
}

// --help and --version, answered before anything starts (no desktop needed); Qt's own options
// go on to Qt. True when one was answered.
bool AnsweredInformationOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::string outputs;
            for (const std::string& name : sound::output::OutputNames())
                outputs += (outputs.empty() ? "" : "|") + name;
            std::printf(
                "Usage: directsound-player [Qt options]\n"
                "Plays two sounds side by side in one window, with live volume, pan and\n"
                "frequency.\n\n"
                "  -h, --help     show this help and exit\n"
                "  --version      show the version and exit\n\n"
                "Qt's own options (-platform, -display, ...) are accepted.\n"
                "%s=%s names the audio output.\n",
                sound::output::kOutputVariable, outputs.c_str());
            return true;
        }
        if (argument == "--version") {
            std::printf("directsound-player %s\n", SOUNDPLAYER_VERSION);
            return true;
        }
    }
    return false;
}

}  // namespace

int RunPlayer(int argc, char** argv, const std::function<void(QWidget&)>& beforeShow) {
    if (AnsweredInformationOption(argc, argv))
        return 0;
    // Without a display Qt aborts; say why instead.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(
            stderr,
            "DirectSound Player needs a desktop: neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
        return 1;
    }
    if (std::string why; !ThreadsCanStart(kThreadsToOpenTheWindow, why)) {
        std::fprintf(stderr, "DirectSound Player cannot start its threads: %s.\n", why.c_str());
        return 1;
    }
    sound::device_objects::DeviceOptions options;
    sound::output::DesktopOutputOptions outputs;
    outputs.pulse.fallbackRate = options.fallbackRate;
    outputs.pipewire.rate = options.fallbackRate;
    outputs.sdl.fallbackRate = options.fallbackRate;
    // Before Qt starts its threads: these write the environment.
    sound::output::WriteOutputsEnvironment(outputs);
    const QtMessageHandler usual = qInstallMessageHandler(CatchFatalStart);
    QApplication app(argc, argv);
    qInstallMessageHandler(usual);
    for (const auto& [type, message] : StartMessages())
        qt_message_output(type, QMessageLogContext(), message);
    StartMessages().clear();
    QApplication::setApplicationDisplayName(ui::kWindowTitle);
    ui::ApplyPlayerIcon();  // before any window: a Wayland window's app id is fixed at its birth
    ui::ApplyPlayerFont();  // before any window: the controls' fixed sizes are made for it
    // The program's output: the desktop's sound server's own, else SDL2's default device
    // (output_choice.h). Started after Qt's own start (library loading is serialised, and Qt
    // loads its platform plugin there), its libraries open while the window is built and
    // painted; Form_Load, the first to need them, runs once the window is on screen.
    options.makeOutput = [outputs] { return sound::output::MakeDesktopOutput(outputs); };
    sound::output::StartOpeningDesktopOutput();
    auto mailbox = std::make_shared<ui::NotificationMailbox>();
    options.whileLoading = mailbox->WhileLoading();
    sound::SoundBank bank(sound::device_objects::DirectXFactory(mailbox->Waker(), options),
                          sound::RunningProgramFolder(), ui::ShowStartupFailure);
    ui::FrmSound window(bank, {}, ui::FrmSound::LoadTiming::AfterFirstPaint, mailbox);
    if (beforeShow)
        beforeShow(window);
    window.show();
    return app.exec();
}

}  // namespace app
