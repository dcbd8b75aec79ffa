#include "sound/device_objects/output_service.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

namespace sound::device_objects {

namespace {

// Commands after which an older one of the same kind for the same voice no longer matters.
bool Supersedes(mixing::Command::Type type) {
    return type == mixing::Command::SetVolume || type == mixing::Command::SetPan ||
           type == mixing::Command::SetFrequency;
}

}  // namespace

OutputService::OutputService(std::shared_ptr<output::OutputBackend> output,
                             resampling::Interpolation interpolation, int32_t fallbackRate,
                             std::chrono::milliseconds closeWhenQuietFor,
                             std::weak_ptr<EventRegistry> registry)
    : output_(std::move(output)),
      registry_(std::move(registry)),
      mixer_(fallbackRate, interpolation),
      closeWhenQuietFor_(closeWhenQuietFor) {
    mixer_.DeferBuilding();  // designed on the service thread, never the window's
}

OutputService::~OutputService() {
    if (service_.joinable())
        service_.join();  // only when the last owner dropped us without Stop
}

DeviceResult OutputService::Start() {
    try {
        service_ = std::thread([self = shared_from_this()] { self->ServiceLoop(); });
    } catch (const std::system_error& error) {  // at the system's limit of threads
        return ThreadStartFailure(error.code().value(), "the audio service thread");
    }
    if (!started_.try_acquire_for(kStartWait)) {
        Stop();
        return DeviceResult::Fail(DEVICE_NO_DEVICE, "the audio system does not answer");
    }
    if (!startedOk_) {
        Stop();
        return DeviceResult::Fail(DEVICE_NO_DEVICE, startError_);
    }
    return DeviceResult::Ok();
}

void OutputService::Stop() {
    stopping_.store(true);
    wake_.release();
    if (!service_.joinable())
        return;
    if (finished_.try_acquire_for(kStopWait)) {
        service_.join();
    } else {
        service_.detach();  // it holds the device until the audio server lets it go
    }
}

void OutputService::Post(const mixing::Command& command) {
    std::lock_guard lock(controlMutex_);
    if (!open_)
        mixer_.ApplyCommands();  // no audio thread runs: make room here
    MoveOverflow();
    Enqueue(command);
    if (mixer_.KernelsOrCopiesWanted())
        wake_.release();
    if (!open_) {
        ApplyEverything();  // and keep the state moving
        wake_.release();
    }
}

DeviceResult OutputService::NewVoice(std::shared_ptr<const decoding::SoundData> sound,
                                     mixing::Voice*& voice) {
    if (liveVoices_.load() >= static_cast<int>(mixing::Mixer::kMaxVoices))
        return DeviceResult::Fail(DEVICE_OUT_OF_MEMORY, "too many sound buffers");
    voice = new mixing::Voice(std::move(sound));
    liveVoices_.fetch_add(1);
    return DeviceResult::Ok();
}

void OutputService::RenderOutput(float* out, int frames) noexcept {
    const uint64_t before = mixer_.NoticesPushed();
    mixer_.Render(out, frames);
    const int64_t quiet =
        mixer_.Quiet() ? quietFrames_.load(std::memory_order_relaxed) + frames : 0;
    quietFrames_.store(quiet, std::memory_order_relaxed);
    progress_.Count();
    if (mixer_.NoticesPushed() != before || overflowing_.load(std::memory_order_relaxed))
        wake_.release();
}

void OutputService::Enqueue(const mixing::Command& command) {
    if (overflow_.empty() && mixer_.Post(command))
        return;
    if (Supersedes(command.type)) {
        std::erase_if(overflow_, [&](const mixing::Command& waiting) {
            return waiting.voice == command.voice && waiting.type == command.type;
        });
    }
    overflow_.push_back(command);
    overflowing_.store(true, std::memory_order_relaxed);
}

void OutputService::MoveOverflow() {
    while (!overflow_.empty() && mixer_.Post(overflow_.front()))
        overflow_.pop_front();
    overflowing_.store(!overflow_.empty(), std::memory_order_relaxed);
}

void OutputService::ApplyEverything() {
    do {
        mixer_.ApplyCommands();
        MoveOverflow();
    } while (!overflow_.empty());
    mixer_.ApplyCommands();
}

bool OutputService::OpenOutput(std::string& error) {
    const int32_t rate = output_->Open(*this, error);
    if (rate <= 0)
        return false;
    {
        // Nothing renders before Start: the state can be brought up to date here.
        std::lock_guard lock(controlMutex_);
        ApplyEverything();
        mixer_.SetDeviceRate(rate);
        open_ = true;
    }
    quietFrames_.store(0, std::memory_order_relaxed);
    mixer_.BuildKernelsAndCopies();  // at least the first band, before the first render
    progress_.WatchFromNow();
    output_->Start();
    return true;
}

void OutputService::CloseOutput(Closing closing) {
    if (!open_)
        return;
    // Until it returns the audio thread may render.
    if (closing == Closing::ToSleep) {
        output_->Sleep();
    } else {
        output_->Close();
    }
    std::lock_guard lock(controlMutex_);
    open_ = false;
    ApplyEverything();
}

void OutputService::ServiceLoop() {
    std::string error;
    if (!output_->Prepare(error)) {
        startError_ = "no audio system: " + error;
    } else if (!OpenOutput(error)) {
        startError_ = "no audio output: " + error;
    } else {
        startedOk_ = true;
    }
    started_.release();
    auto lastAttempt = std::chrono::steady_clock::now();
    bool lastOpenFailed = false;
    while (startedOk_ && !stopping_.load()) {
        WaitForWork();
        DrainNotices(true);
        mixer_.ReleaseUnreadCopies();
        mixer_.BuildKernelsAndCopies();
        {
            std::lock_guard lock(controlMutex_);
            MoveOverflow();
        }
        // Every voice stays where it is until something is to sound again.
        if (std::string why; open_ && (output_->Lost(why) || Stalled(why))) {
            std::fprintf(stderr,
                         "DirectSound Player: the sound output is lost (%s); opening it again\n",
                         why.c_str());
            CloseOutput(Closing::ForGood);
        } else if (open_ && IdleLongEnough()) {
            CloseOutput(Closing::ToSleep);
        } else if (open_) {
            const bool quiet = QuietFor(kQuietBeforeReopen);
            output_->Tend(quiet);
            // Failed, the open output plays on.
            if (output_->WantsReopen(quiet) && output_->Reopen(error))
                progress_.WatchFromNow();
        }
        const auto now = std::chrono::steady_clock::now();
        if (!open_ && !stopping_.load() && SomethingToSound() &&
            (!lastOpenFailed || now - lastAttempt > kReopenInterval)) {
            lastAttempt = now;
            lastOpenFailed = !OpenOutput(error);
        }
    }
    // The owners are gone: nothing will render again, and every voice has been released.
    CloseOutput(Closing::ForGood);
    output_->Close();  // also one kept asleep
    {
        std::lock_guard lock(controlMutex_);
        ApplyEverything();
        mixer_.FinishFades();
    }
    DrainNotices(false);
    finished_.release();
}

void OutputService::WaitForWork() {
    if (open_) {
        // Ends, released voices and overflowing commands wake us; the output is watched anyway.
        static_cast<void>(wake_.try_acquire_for(kServicePeriod));
    } else if (SomethingToSound()) {
        static_cast<void>(wake_.try_acquire_for(kReopenInterval));  // the output is lost
    } else if (mixer_.HoldsCopies()) {
        // Quiet, with copies of sounds to give back once unread for long enough.
        static_cast<void>(wake_.try_acquire_for(mixing::Mixer::kCopiesLookEvery));
    } else {
        wake_.acquire();  // closed with nothing to play: only a command can change that
    }
    while (wake_.try_acquire()) {
    }
}

bool OutputService::SomethingToSound() {
    std::lock_guard lock(controlMutex_);  // no audio thread runs: the mixer is the control side's
    return !mixer_.Quiet();
}

bool OutputService::IdleLongEnough() const {
    return closeWhenQuietFor_.count() > 0 && QuietFor(closeWhenQuietFor_);
}

bool OutputService::QuietFor(std::chrono::milliseconds time) const {
    return quietFrames_.load(std::memory_order_relaxed) >=
           static_cast<int64_t>(mixer_.DeviceRate()) * time.count() / 1000;
}

bool OutputService::Stalled(std::string& why) {
    if (!output_->RendersByItself() || !progress_.Stalled())
        return false;
    why = "no render came for " + std::to_string(ProgressWatch::kSilentLimit.count()) +
          " s: the sound server stopped asking";
    return true;
}

void OutputService::DrainNotices(bool deliver) {
    auto registry = deliver ? registry_.lock() : nullptr;
    mixing::Notice notice;
    while (mixer_.PopNotice(notice)) {
        if (notice.type == mixing::Notice::Released) {
            delete notice.voice;
            liveVoices_.fetch_sub(1);
        } else if (registry && notice.stopEvent != 0) {
            registry->Notify(notice.stopEvent);
        }
    }
}

}  // namespace sound::device_objects
