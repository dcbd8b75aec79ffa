// What the two native outputs (native_output.h) share: a connection to the server made by
// Prepare and made again after a loss, a stream kept through Sleep for the next Open, and a loss
// noted with its reason on the library's thread.
//
// Threads: as every output's (output_backend.h). NoteLost runs on the library's loop thread
// (PipeWire's thread loop; libpulse's main loop, which is the audio thread there), one note at a
// time: it never blocks or allocates.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "sound/output/output_backend.h"

namespace sound::output {

class KeptStreamOutput : public OutputBackend {
  public:
    bool Prepare(std::string& error) final;
    int32_t Open(OutputRenderer& renderer, std::string& error) final;
    void Sleep() final;
    void Close() final;
    bool Lost(std::string& why) final;

  protected:
    // Opens the library and starts its loop's thread; false with why.
    virtual bool StartLoop(std::string& error) = 0;
    // Connects to the server; false with why, nothing left connected.
    virtual bool Connect(std::string& error) = 0;
    // Disconnects, if connected: afterwards no callback of the connection runs.
    virtual void Disconnect() = 0;
    virtual bool Connected() const = 0;
    // Opens the stream for renderer, silent until Start: its rate, or 0 with why.
    virtual int32_t OpenStream(OutputRenderer& renderer, std::string& error) = 0;
    // The rate of the stream kept through Sleep.
    virtual int32_t KeptRate() const = 0;
    // Both stop the renders, if a stream is open: the first keeps the stream (false when none is
    // open), the second drops it.
    virtual bool QuietStream() = 0;
    virtual void DropStream() = 0;
    // Words for a library's error number that a loss noted.
    virtual std::string ErrorText(int /*code*/) const { return {}; }

    // The loop's thread: the stream or the connection is gone for good, for what (a literal),
    // with the library's words (copied, cut short if need be) or its error number. The first
    // reason stays until the next connection.
    void NoteLost(const char* what, const char* detail, int code) noexcept;

  private:
    bool asleep_ = false;                     // the stream is kept for the next Open
    std::atomic<const char*> lost_{nullptr};  // null while it plays on; written last
    int lostCode_ = 0;
    char lostDetail_[160] = {};
};

}  // namespace sound::output
