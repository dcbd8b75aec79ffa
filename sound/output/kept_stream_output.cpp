#include "sound/output/kept_stream_output.h"

#include <cstring>

#include "sound/output/memory_lock.h"

namespace sound::output {

bool KeptStreamOutput::Prepare(std::string& error) {
    if (!StartLoop(error) || !Connect(error))
        return false;
    KeepPagesInMemoryWherePermitted();  // the audio thread runs the library's code
    return true;
}

int32_t KeptStreamOutput::Open(OutputRenderer& renderer, std::string& error) {
    if (asleep_ && lost_.load() == nullptr) {
        asleep_ = false;
        return KeptRate();
    }
    Close();
    if (!Connected() || lost_.load() != nullptr) {
        Disconnect();
        lost_.store(nullptr);  // no callback runs: nothing notes meanwhile
        if (!Connect(error))
            return 0;
    }
    const int32_t rate = OpenStream(renderer, error);
    if (rate > 0)
        KeepPagesInMemoryWherePermitted();
    return rate;
}

void KeptStreamOutput::Sleep() {
    if (QuietStream())
        asleep_ = true;
}

void KeptStreamOutput::Close() {
    asleep_ = false;
    DropStream();
}

bool KeptStreamOutput::Lost(std::string& why) {
    const char* what = lost_.load();
    if (what == nullptr)
        return false;
    why = what;
    if (lostDetail_[0] != '\0') {
        why += std::string(": ") + lostDetail_;
    } else if (const std::string text = lostCode_ != 0 ? ErrorText(lostCode_) : ""; !text.empty()) {
        why += " (" + text + ")";
    }
    return true;
}

void KeptStreamOutput::NoteLost(const char* what, const char* detail, int code) noexcept {
    if (lost_.load() != nullptr)
        return;
    lostCode_ = code;
    lostDetail_[0] = '\0';
    if (detail != nullptr) {
        std::strncpy(lostDetail_, detail, sizeof lostDetail_ - 1);
        lostDetail_[sizeof lostDetail_ - 1] = '\0';
    }
    lost_.store(what);
}

}  // namespace sound::output
