// Where the mixed sound goes: an audio output that asks for one period of sound at a time.
//
// Threads: the device layer's service thread (the outputs' "control side") makes every call, one
// at a time, holding none of the device layer's locks: a call may block for as long as a hung
// server does not answer, and no other thread waits for it meanwhile. (The back-end is made on
// the window's thread, and goes on whichever thread lets the device go last, once no call runs.)
// Between Start and Close or Sleep the back-end calls the renderer, one render at a time: from a
// thread of its own, the audio thread, and, for an output that fills the server's buffer as it
// wakes, from Start itself. After Close or Sleep returns no render runs, and none will until the
// next Open and Start.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sound::output {

class OutputRenderer {
  public:
    // Audio thread: fills out with frames x 2 interleaved float samples. Never blocks.
    virtual void RenderOutput(float* out, int frames) noexcept = 0;
    // Any thread: kernels or copies of sounds asked for are still being made. Renders meanwhile
    // read what is there, so a back-end that renders on request (for tests) waits for them: what
    // it renders then never depends on the builder's pace.
    virtual bool Building() const noexcept = 0;

  protected:
    ~OutputRenderer() = default;
};

class OutputBackend {
  public:
    virtual ~OutputBackend() = default;
    // Brings up the audio system, once, before anything else; false with the reason in error.
    virtual bool Prepare(std::string& error) = 0;
    // Opens the default output for float stereo at the rate it prefers, silent until Start, and
    // returns that rate; 0 when no output could be opened, with the reason in error.
    virtual int32_t Open(OutputRenderer& renderer, std::string& error) = 0;
    // Starts the renders of the output just opened.
    virtual void Start() = 0;
    // Closes the open output, if any; afterwards no render runs.
    virtual void Close() = 0;
    // Nothing sounds: stops the renders and lets the server and the machine sleep (afterwards no
    // render runs). An output that can keep its stream meanwhile keeps it, and the next Open
    // gives it back at once, at the same rate, to be woken by Start; the others close.
    virtual void Sleep() { Close(); }
    // The lost-device signal: true once the open output has stopped for good (its server went
    // away, its device was unplugged), with why in one line in why. The device layer then closes
    // it and opens the default output again.
    virtual bool Lost(std::string& why) = 0;
    // Whether, once started, the renders come at the pace of a clock of the output's (a device's,
    // a server's). The device layer then takes renders that stop coming for a lost output too:
    // some servers never say they went away or hung. One that renders only when asked (a test's
    // pumped output) says false.
    virtual bool RendersByItself() const { return true; }
    // True once the open output asks to be opened again (with another period); the device layer
    // asks this often while the output is open, saying whether nothing sounds at the moment, and
    // then calls Reopen.
    virtual bool WantsReopen(bool /*quiet*/) { return false; }
    // Called often while the output is open, with whether nothing sounds:
    // an output adjusts here what it can without a reopen (its buffer, the period it asks for).
    virtual void Tend(bool /*quiet*/) {}
    // Opens the output again at its rate and moves the renders there, the same renderer's, one
    // after the other, with as short a gap as it can; false, with the reason in error, when it
    // could not, and the open output plays on.
    virtual bool Reopen(std::string& error) {
        error = "no reopen";
        return false;
    }
};

}  // namespace sound::output
