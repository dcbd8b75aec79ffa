// The output device: the mixer, the back-end it plays through, and the service thread that keeps
// them going. Shared by the DirectSound object and every buffer, so it outlives them all.
//
// Threads:
// - the window's thread posts commands and creates voices;
// - the back-end's audio thread renders (never blocks, allocates, frees or does I/O), and counts
//   each render for the watch of the output's progress (progress_watch.h);
// - the service thread brings up the audio system and opens the output, designs the
//   interpolation kernels that plays and frequency changes ask for, frees released voices,
//   hands ended playbacks to the event registry, and watches the output: when it is lost (server
//   restart, headset unplugged, or renders that stopped coming for a second from an output that
//   renders by itself) it writes why on standard error in one line, closes it, keeps the mixer's
//   state, and opens the default output again as soon as it can; an output that asks to be
//   opened again (for a longer period) it has reopen itself, the sound playing on.
//
// An output that is open keeps the machine awake: the audio server and its client threads wake
// every period even for silence. So once nothing has sounded for a while of rendered sound
// (closeWhenQuietFor), the service thread closes the output, and it sleeps until a command comes;
// it opens the default output again as soon as a command makes something sound (a lost output with
// nothing to play stays closed the same way). Opening takes a few milliseconds, well inside a
// period or two.
//
// The window's thread never waits on the audio server: every call into the back-end, any of
// which may block for as long as a hung server does not answer, runs on the service thread
// without the control mutex, which the window's thread takes only for moments. Commands that
// find the queue full (the output has stalled) wait in an overflow on the control side, where a
// newer volume, pan or frequency of a buffer replaces the older; they go to the mixer, in order,
// as soon as it takes commands again. So posting never fails and never waits.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

#include "sound/device.h"
#include "sound/device_objects/event_registry.h"
#include "sound/device_objects/progress_watch.h"
#include "sound/mixing/mixer.h"
#include "sound/output/output_backend.h"

namespace sound::device_objects {

class OutputService final : public std::enable_shared_from_this<OutputService>,
                            private output::OutputRenderer {
  public:
    // Made with std::make_shared: the service thread holds the device while it runs.
    // closeWhenQuietFor: the silence rendered after which the output closes; zero: never.
    OutputService(std::shared_ptr<output::OutputBackend> output,
                  resampling::Interpolation interpolation, int32_t fallbackRate,
                  std::chrono::milliseconds closeWhenQuietFor,
                  std::weak_ptr<EventRegistry> registry);
    ~OutputService();

    // Starts the service thread, which brings up the audio system and opens the output, and
    // waits for that at most kStartWait: DEVICE_NO_DEVICE when it fails or does not answer,
    // DEVICE_NO_THREAD or DEVICE_NO_ADDRESS_SPACE when its thread cannot start.
    DeviceResult Start();
    // The last owner's goodbye: stops the service thread, which closes the output and frees
    // every voice. Waits for that at most kStopWait; a service thread held up in the audio server
    // finishes the work when the server lets it go, and keeps the device alive until then.
    void Stop();

    // Window's thread. Never fails, never waits on the output.
    void Post(const mixing::Command& command);

    // Window's thread: a new voice over sound (owned by the mixer from its Release on).
    DeviceResult NewVoice(std::shared_ptr<const decoding::SoundData> sound, mixing::Voice*& voice);

    // How long the service thread sleeps while the output is open and nothing wakes it, and how
    // often it tries to open a lost output again while something is to sound.
    static constexpr std::chrono::milliseconds kServicePeriod{100};
    // Silence after which an output that asks for it is opened again: the move stalls the
    // server's graph for tens of milliseconds, and a Play that came just then would wait that
    // long, which a sound that just stopped makes likelier than a quiet while does.
    static constexpr std::chrono::milliseconds kQuietBeforeReopen{300};
    static constexpr std::chrono::milliseconds kReopenInterval{250};
    static constexpr std::chrono::seconds kStartWait{5};
    static constexpr std::chrono::seconds kStopWait{2};

  private:
    void RenderOutput(float* out, int frames) noexcept override;
    bool Building() const noexcept override { return mixer_.Building(); }
    // Service thread, holding no lock.
    bool OpenOutput(std::string& error);
    enum class Closing { ToSleep, ForGood };
    void CloseOutput(Closing closing);
    void ServiceLoop();
    void WaitForWork();
    bool SomethingToSound();
    bool IdleLongEnough() const;
    bool QuietFor(std::chrono::milliseconds time) const;
    bool Stalled(std::string& why);
    void DrainNotices(bool deliver);
    // Under controlMutex_.
    void Enqueue(const mixing::Command& command);
    void MoveOverflow();
    void ApplyEverything();

    std::shared_ptr<output::OutputBackend> output_;
    std::weak_ptr<EventRegistry> registry_;

    std::mutex controlMutex_;  // held for moments only; never on the audio thread
    bool open_ = false;        // an audio thread may be rendering (written by the service thread)
    mixing::Mixer mixer_;
    std::deque<mixing::Command> overflow_;  // commands the full queue did not take, in order
    std::atomic<bool> overflowing_{false};  // overflow_ holds some: the audio thread wakes us

    std::counting_semaphore<> wake_{0};  // released by the audio thread: notices wait
    std::binary_semaphore started_{0};   // the service thread's first open has a result
    std::binary_semaphore finished_{0};  // the service thread has done its last work
    bool startedOk_ = false;             // written before started_ is released
    std::string startError_;
    std::atomic<bool> stopping_{false};
    std::thread service_;

    std::atomic<int> liveVoices_{0};

    const std::chrono::milliseconds closeWhenQuietFor_;
    std::atomic<int64_t> quietFrames_{0};  // silence rendered since the last sound (audio thread)
    ProgressWatch progress_;               // counted by the audio thread, read by the service's
};

}  // namespace sound::device_objects
