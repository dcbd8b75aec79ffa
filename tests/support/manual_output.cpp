#include "tests/support/manual_output.h"

#include <chrono>
#include <thread>

namespace test_support {

bool ManualOutput::Pump(int frames) {
    sound::output::OutputRenderer* renderer = nullptr;
    {
        std::lock_guard lock(mutex_);
        renderer = started_ ? renderer_ : nullptr;
    }
    // What was asked for is built first (by the device's service thread, which takes the mutex
    // to close: so not held meanwhile), then the render is the same whatever the builder's pace.
    for (int waited = 0; renderer != nullptr && renderer->Building() && waited < 10000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(mutex_);
    if (renderer_ == nullptr || !started_)
        return false;
    period_.resize(2 * static_cast<size_t>(frames));
    renderer_->RenderOutput(period_.data(), frames);
    if (recording_)
        recorded_.insert(recorded_.end(), period_.begin(), period_.end());
    return true;
}

void ManualOutput::Record(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

std::vector<float> ManualOutput::Recorded() {
    std::lock_guard lock(mutex_);
    return recorded_;
}

void ManualOutput::RefuseOpens(bool refuse) {
    std::lock_guard lock(mutex_);
    refusing_ = refuse;
}

void ManualOutput::LoseOutput() {
    std::lock_guard lock(mutex_);
    lost_ = renderer_ != nullptr;
}

void ManualOutput::AskForReopen(bool whenQuiet) {
    std::lock_guard lock(mutex_);
    reopenWanted_ = renderer_ != nullptr;
    reopenWhenQuiet_ = whenQuiet;
}

int ManualOutput::Opens() {
    std::lock_guard lock(mutex_);
    return opens_;
}

bool ManualOutput::IsPlaying() {
    std::lock_guard lock(mutex_);
    return renderer_ != nullptr && started_;
}

bool ManualOutput::Prepare(std::string&) {
    return true;
}

int32_t ManualOutput::Open(sound::output::OutputRenderer& renderer, std::string& error) {
    std::lock_guard lock(mutex_);
    if (refusing_) {
        error = "the manual output refuses to open";
        return 0;
    }
    renderer_ = &renderer;
    started_ = false;
    lost_ = false;
    reopenWanted_ = false;
    ++opens_;
    return rate_;
}

void ManualOutput::Start() {
    std::lock_guard lock(mutex_);
    started_ = renderer_ != nullptr;
}

void ManualOutput::Close() {
    std::lock_guard lock(mutex_);
    renderer_ = nullptr;
    started_ = false;
}

bool ManualOutput::Lost(std::string& why) {
    std::lock_guard lock(mutex_);
    if (lost_)
        why = "the test lost the output";
    return lost_;
}

bool ManualOutput::WantsReopen(bool quiet) {
    std::lock_guard lock(mutex_);
    return reopenWanted_ && (quiet || !reopenWhenQuiet_);
}

bool ManualOutput::Reopen(std::string& error) {
    std::lock_guard lock(mutex_);
    if (refusing_) {
        error = "refused";
        return false;
    }
    reopenWanted_ = false;
    ++opens_;
    return true;
}

}  // namespace test_support
