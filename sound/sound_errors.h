// The three kinds of error that sound-bank operations raise. Nothing in the bank catches them
// (but InitSound, which turns every failure into the start-up failure report).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sound {

class SoundError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
    // "Subscript out of range", "Overflow" or "Platform failure".
    virtual const char* Kind() const noexcept = 0;
};

// An index outside its array: a sound id outside the table, any id before InitSound, a slot
// outside 0 to 1.
class SubscriptOutOfRangeError : public SoundError {
  public:
    explicit SubscriptOutOfRangeError(const std::string& what);
    const char* Kind() const noexcept override { return "Subscript out of range"; }
};

// A 16-bit sound id or loop counter leaving its range.
class OverflowError : public SoundError {
  public:
    explicit OverflowError(const std::string& what);
    const char* Kind() const noexcept override { return "Overflow"; }
};

// A device call reported failure; Code() is the device's DeviceCode.
class PlatformFailureError : public SoundError {
  public:
    PlatformFailureError(int32_t code, const std::string& call, const std::string& detail);
    const char* Kind() const noexcept override { return "Platform failure"; }
    int32_t Code() const noexcept { return code_; }
    // The device call that failed ("CreateSoundBufferFromFile").
    const std::string& Call() const noexcept { return call_; }

  private:
    int32_t code_;
    std::string call_;
};

}  // namespace sound
