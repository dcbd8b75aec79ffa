/*
 * Stands in for the sound device with fakes that write each call as a line of text and play
 * nothing. One State, held through shared_ptr, is common to the RecordingDevice in the test's
 * hands and to the root, sound and buffer objects made through the factory, so the log, counters
 * and armed failures outlive any single object. A device call builds its line and passes it to
 * State::Record, which counts it, decides whether it fails and logs it; objects are handed out and
 * values changed only after a success. Events run the other way: CreateEvent files a target under
 * a handle, and Fire calls it.
 */
#include "tests/support/recording_device.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

namespace test_support {

using namespace sound;

struct RecordingDevice::State {
    std::vector<std::string> log;
    // call -> how many were made; call -> (the number of the call that fails, code)
    std::map<std::string, int> calls;
    std::map<std::string, std::vector<std::pair<int, int32_t>>> failures;
    // Handle to target. The targets are not owned: each pointer must stay valid until DestroyEvent
    // erases it, because Fire calls through it.
    std::map<int32_t, DirectXEvent*> events;
    int rootObjects = 0;
    // Advanced only by a successful creation, so a failed one leaves its number to the next
    // buffer.
    int nextBuffer = 1;
    int liveBuffers = 0;
    int32_t nextEvent = 101;
    // Copied into a buffer when it is created; a later change does not reach buffers that exist.
    int32_t initialFrequency = 22050;
    std::function<void()> whileCreatingFromFile;

    // Logs the call and tells whether it is to fail, and with which code.
    DeviceResult Record(const std::string& call, const std::string& line) {
        // Failing calls are counted too, so the numbers in `failures` are absolute: after two Play
        // calls, FailNext("Play") arms number 3, and the third call finds it here.
        const int number = ++calls[call];
        auto& armed = failures[call];
        const auto due = std::find_if(armed.begin(), armed.end(), [number](const auto& failure) {
            return failure.first == number;
        });
        if (due != armed.end()) {
            // Copied out first, because the erase below invalidates `due`.
            const int32_t code = due->second;
            std::erase_if(armed, [number](const auto& failure) { return failure.first == number; });
            log.push_back(line + " -> failed");
            return DeviceResult::Fail(code, "injected failure of " + call);
        }
        log.push_back(line);
        return DeviceResult::Ok();
    }
};

namespace {

// Converts through unsigned, so a negative value prints as its 32-bit pattern: -1 gives
// 0xffffffff, 480 gives 0x1e0. The longest text is ten characters and a terminator, which fits the
// array.
std::string Hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

class RecordingBuffer : public DirectSoundBuffer {
  public:
    // frequency_ reads the member state_, as the parameter has been moved from by then. That
    // depends on state_ being declared before frequency_, since members are initialised in the
    // order of declaration.
    RecordingBuffer(std::shared_ptr<RecordingDevice::State> state, int number)
        : state_(std::move(state)),
          name_("#" + std::to_string(number)),
          frequency_(state_->initialFrequency) {
        ++state_->liveBuffers;
    }
    // Writes to the log directly and not through Record: a release is not counted and cannot be
    // armed to fail.
    ~RecordingBuffer() override {
        --state_->liveBuffers;
        state_->log.push_back(name_ + ".Released");
    }

    DeviceResult SetNotificationPositions(int32_t count,
                                          const DSBPOSITIONNOTIFY* positions) override {
        std::string line = name_ + ".SetNotificationPositions(" + std::to_string(count);
        // Adds a pair of offset and event handle per position, so one position at -1 with event
        // 101 reads "(1,-1,101)". `positions` must hold `count` entries and is not touched when
        // count is 0.
        for (int32_t i = 0; i < count; ++i) {
            line += "," + std::to_string(positions[i].Offset) + "," +
                    std::to_string(positions[i].EventNotify);
        }
        return state_->Record("SetNotificationPositions", line + ")");
    }
    DeviceResult Play(int32_t flags) override {
        return state_->Record("Play", name_ + ".Play(" + std::to_string(flags) + ")");
    }
    DeviceResult Stop() override { return state_->Record("Stop", name_ + ".Stop()"); }
    DeviceResult SetCurrentPosition(int32_t position) override {
        return state_->Record("SetCurrentPosition",
                              name_ + ".SetCurrentPosition(" + std::to_string(position) + ")");
    }
    DeviceResult SetVolume(int32_t volume) override {
        return state_->Record("SetVolume", name_ + ".SetVolume(" + std::to_string(volume) + ")");
    }
    DeviceResult SetPan(int32_t pan) override {
        return state_->Record("SetPan", name_ + ".SetPan(" + std::to_string(pan) + ")");
    }
    DeviceResult SetFrequency(int32_t frequency) override {
        DeviceResult result = state_->Record(
            "SetFrequency", name_ + ".SetFrequency(" + std::to_string(frequency) + ")");
        // Kept only when the call succeeds, so GetFrequency goes on reporting the last accepted
        // value after an injected failure.
        if (!result.Failed())
            frequency_ = frequency;
        return result;
    }
    DeviceResult GetFrequency(int32_t& frequency) override {
        DeviceResult result = state_->Record("GetFrequency", name_ + ".GetFrequency()");
        // A failed call leaves the caller's variable as it was.
        if (!result.Failed())
            frequency = frequency_;
        return result;
    }

  private:
    std::shared_ptr<RecordingDevice::State> state_;
    std::string name_;
    int32_t frequency_;
};

class RecordingSound : public DirectSound {
  public:
    explicit RecordingSound(std::shared_ptr<RecordingDevice::State> state)
        : state_(std::move(state)) {}

    DeviceResult SetCooperativeLevel(int32_t windowHandle, int32_t level) override {
        return state_->Record("SetCooperativeLevel", "SetCooperativeLevel(" +
                                                         std::to_string(windowHandle) + "," +
                                                         std::to_string(level) + ")");
    }
    DeviceResult CreateSoundBufferFromFile(const std::string& path, const DSBUFFERDESC& description,
                                           const WAVEFORMATEX& format, BufferRef& buffer) override {
        // The hook runs before this call is counted or logged, so device calls made inside it
        // stand ahead of the creation in the log.
        if (state_->whileCreatingFromFile)
            state_->whileCreatingFromFile();
        return Create("CreateSoundBufferFromFile", "CreateSoundBufferFromFile(" + path, description,
                      format, buffer);
    }
    DeviceResult CreateSoundBufferFromResource(const std::string& module,
                                               const std::string& resourceName,
                                               const DSBUFFERDESC& description,
                                               const WAVEFORMATEX& format,
                                               BufferRef& buffer) override {
        return Create("CreateSoundBufferFromResource",
                      "CreateSoundBufferFromResource(" + module + "," + resourceName, description,
                      format, buffer);
    }

  private:
    // Common end of both creation calls. `line` arrives with its parenthesis still open; the flags
    // and the format are added here before it is closed.
    DeviceResult Create(const std::string& call, std::string line, const DSBUFFERDESC& d,
                        const WAVEFORMATEX& f, BufferRef& buffer) {
        line += ",flags=" + Hex(d.Flags);
        // These fields are named only when one of them is set, which keeps the usual line short
        // and still breaks an exact comparison when a description is not clean.
        if (d.Size != 0 || d.BufferBytes != 0 || d.Reserved != 0 || d.Format != 0) {
            line += ",desc-not-zero";
        }
        // In "1/2/22050/88200/4/16/0", 22050 frames of 4 bytes each make the 88200 bytes per
        // second.
        line += ",format=" + std::to_string(f.FormatTag) + "/" + std::to_string(f.Channels) + "/" +
                std::to_string(f.SamplesPerSec) + "/" + std::to_string(f.AvgBytesPerSec) + "/" +
                std::to_string(f.BlockAlign) + "/" + std::to_string(f.BitsPerSample) + "/" +
                std::to_string(f.ExtraSize) + ")";
        // The number goes into the line before the outcome is known. A failure therefore reads "->
        // #1 -> failed", and the next success is #1 again.
        const int number = state_->nextBuffer;
        DeviceResult result = state_->Record(call, line + " -> #" + std::to_string(number));
        if (!result.Failed()) {
            ++state_->nextBuffer;
            buffer = std::make_shared<RecordingBuffer>(state_, number);
        }
        return result;
    }

    std::shared_ptr<RecordingDevice::State> state_;
};

class RecordingDirectX : public DirectX7 {
  public:
    explicit RecordingDirectX(std::shared_ptr<RecordingDevice::State> state)
        : state_(std::move(state)) {}

    DeviceResult DirectSoundCreate(const std::string& deviceId,
                                   std::shared_ptr<DirectSound>& device) override {
        DeviceResult result =
            state_->Record("DirectSoundCreate", "DirectSoundCreate(" + deviceId + ")");
        if (!result.Failed())
            device = std::make_shared<RecordingSound>(state_);
        return result;
    }
    DeviceResult CreateEvent(DirectXEvent* target, int32_t& handle) override {
        // Refused ahead of Record, so a null target neither counts as a CreateEvent call nor uses
        // up an armed failure.
        if (target == nullptr) {
            state_->log.push_back("CreateEvent(null) -> failed");
            return DeviceResult::Fail(DEVICE_INVALID_ARGUMENT, "no event target");
        }
        const int32_t next = state_->nextEvent;
        DeviceResult result =
            state_->Record("CreateEvent", "CreateEvent -> " + std::to_string(next));
        if (!result.Failed()) {
            // Handles run 101, 102 and so on over the successful calls; a failed one uses none up.
            handle = state_->nextEvent++;
            state_->events[handle] = target;
        }
        return result;
    }
    DeviceResult DestroyEvent(int32_t handle) override {
        DeviceResult result =
            state_->Record("DestroyEvent", "DestroyEvent(" + std::to_string(handle) + ")");
        // An injected failure returns before the erase: the event stays registered and can still
        // be fired or destroyed later.
        if (result.Failed())
            return result;
        if (state_->events.erase(handle) == 0) {
            // Record has just pushed this call's line, so the last entry is the one to extend.
            state_->log.back() += " -> unknown";
            return DeviceResult::Fail(DEVICE_UNKNOWN_EVENT, "no such event");
        }
        return result;
    }

  private:
    std::shared_ptr<RecordingDevice::State> state_;
};

}  // namespace

RecordingDevice::RecordingDevice() : state_(std::make_shared<State>()) {}

DirectX7Factory RecordingDevice::Factory() {
    // Captures the State itself and not `this`, so the factory and what it creates keep working
    // after the RecordingDevice is gone.
    return [state = state_]() -> std::shared_ptr<DirectX7> {
        ++state->rootObjects;
        return std::make_shared<RecordingDirectX>(state);
    };
}

void RecordingDevice::FailNext(const std::string& call, int32_t code) {
    FailNth(call, 1, code);
}

void RecordingDevice::FailNth(const std::string& call, int nth, int32_t code) {
    // Turns a distance from now into an absolute call number: with three Play calls made, nth = 2
    // arms number 5. A call not made yet counts as 0.
    state_->failures[call].emplace_back(state_->calls[call] + nth, code);
}

void RecordingDevice::WhileCreatingFromFile(std::function<void()> hook) {
    state_->whileCreatingFromFile = std::move(hook);
}

void RecordingDevice::SetInitialFrequency(int32_t frequency) {
    state_->initialFrequency = frequency;
}

// Neither logs nor removes the event, so a handle can be fired again while it exists. The iterator
// is not used once the callback has started, which leaves the callback free to destroy its own
// event.
int32_t RecordingDevice::Fire(int32_t handle) {
    auto it = state_->events.find(handle);
    if (it == state_->events.end())
        return DEVICE_UNKNOWN_EVENT;
    return it->second->DXCallback(handle).Code;
}

// A reference to the live log: later calls append to it and ClearLog empties it, so copy it to
// keep a snapshot.
const std::vector<std::string>& RecordingDevice::Log() const {
    return state_->log;
}
// Clears the text alone. Call counts, armed failures and buffer and event numbers carry on, so
// after #1 the next buffer is still #2.
void RecordingDevice::ClearLog() {
    state_->log.clear();
}
int RecordingDevice::RootObjectsCreated() const {
    return state_->rootObjects;
}
int RecordingDevice::LiveBuffers() const {
    return state_->liveBuffers;
}
bool RecordingDevice::EventExists(int32_t handle) const {
    return state_->events.count(handle) != 0;
}

}  // namespace test_support
