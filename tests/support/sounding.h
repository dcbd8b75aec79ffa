// What the sound layer's tests look for in what was played, and how they wait for what only a
// thread of the sound layer decides.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace test_support {

// Sounding frames of interleaved stereo: the first and last, or -1.
inline int64_t FirstSounding(const std::vector<float>& samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > 1e-4f)
            return static_cast<int64_t>(i / 2);
    }
    return -1;
}
inline int64_t LastSounding(const std::vector<float>& samples) {
    for (size_t i = samples.size(); i-- > 0;) {
        if (std::abs(samples[i]) > 1e-4f)
            return static_cast<int64_t>(i / 2);
    }
    return -1;
}

// Polls with a generous deadline, for what only the service thread's clock decides.
inline bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace test_support
