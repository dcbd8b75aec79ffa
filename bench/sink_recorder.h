// Records what reaches a sound server's sink, on a thread of its own: when the first sound came
// after Arm, how much silence since the last sound, and what arrives into a file while asked.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/child_process.h"

namespace bench_support {

// The sink's format: float stereo at this rate.
inline constexpr int kSinkRate = 48000;
// Below -60 dBFS a frame counts as silence; the tone starts at -6 dBFS.
inline constexpr float kSilence = 1e-3f;

// Records the sink's monitor on a thread of its own: notes when the first non-silent frame
// arrives after Arm, how much silence has arrived since the last sound, and writes what arrives
// to a file while asked to.
class SinkRecorder {
  public:
    // The monitor of the PulseAudio sink named sink; with a fifo, what a PipeWire pipe sink
    // writes into that FIFO instead (a piece's arrival is the graph cycle in which the sink took
    // it).
    bool Start(const std::string& sink, const std::string& fifo = {}) {
        sink_ = sink;
        fifo_ = fifo;
        thread_ = std::thread([this] { fifo_.empty() ? Run() : RunFifo(); });
        for (int i = 0; i < 200 && state_.load() == 0; ++i)
            SleepMs(50);
        return state_.load() == 1;
    }

    ~SinkRecorder() {
        quit_.store(true);
        if (pa_mainloop* loop = loop_.load())
            pa_mainloop_wakeup(loop);
        if (thread_.joinable())
            thread_.join();
    }

    void Arm() {
        firstSound_.store(0);
        armedAt_.store(NowNs());
    }
    void Disarm() { armedAt_.store(0); }
    // The arrival of the first non-silent frame since Arm; 0 until then.
    int64_t FirstSound() const { return firstSound_.load(); }
    int64_t SilentFramesSinceSound() const { return silentFrames_.load(); }
    // When the sink last delivered anything (a stopped PipeWire graph delivers nothing).
    int64_t LastArrival() const { return lastArrival_.load(); }

    void RecordTo(const std::string& path) {
        std::lock_guard lock(fileMutex_);
        file_ = std::fopen(path.c_str(), "wb");
    }
    void EndRecording() {
        std::lock_guard lock(fileMutex_);
        if (file_ != nullptr)
            std::fclose(file_);
        file_ = nullptr;
    }

  private:
    void RunFifo() {
        // O_RDWR: never waits for the writer and never reads an end of file.
        const int fd = open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            state_.store(2);
            return;
        }
        fcntl(fd, F_SETPIPE_SZ, 1 << 20);
        sched_param param{};
        param.sched_priority = 30;
        realtimeReader_ = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
        state_.store(1);
        std::vector<char> buffer(1 << 16);
        size_t held = 0;
        while (!quit_.load()) {
            pollfd wait{fd, POLLIN, 0};
            if (poll(&wait, 1, 50) <= 0)
                continue;
            const ssize_t n = read(fd, buffer.data() + held, buffer.size() - held);
            if (n <= 0)
                continue;
            const int64_t arrived = NowNs();
            held += static_cast<size_t>(n);
            const size_t frames = held / (2 * sizeof(float));
            std::vector<float> samples(2 * frames);
            std::memcpy(samples.data(), buffer.data(), frames * 2 * sizeof(float));
            Take(samples.data(), frames, arrived);
            const size_t used = frames * 2 * sizeof(float);
            std::memmove(buffer.data(), buffer.data() + used, held - used);
            held -= used;
        }
        close(fd);
    }

  public:
    bool RealtimeReader() const { return realtimeReader_; }

  private:
    void Run() {
        pa_mainloop* loop = pa_mainloop_new();
        loop_.store(loop);
        pa_context* context = nullptr;
        pa_stream* stream = nullptr;
        // The server may still be starting.
        for (int attempt = 0; attempt < 100 && !quit_.load(); ++attempt) {
            context = pa_context_new(pa_mainloop_get_api(loop), "heard latency recorder");
            pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
            pa_context_state_t state;
            while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY &&
                   PA_CONTEXT_IS_GOOD(state))
                pa_mainloop_iterate(loop, 1, nullptr);
            if (state == PA_CONTEXT_READY)
                break;
            pa_context_unref(context);
            context = nullptr;
            SleepMs(100);
        }
        if (context != nullptr) {
            const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSinkRate, 2};
            stream = pa_stream_new(context, "monitor", &spec, nullptr);
            pa_stream_set_read_callback(stream, OnRead, this);
            pa_buffer_attr attr{};
            attr.maxlength = static_cast<uint32_t>(-1);
            attr.fragsize = kSinkRate / 1000 * 2 * sizeof(float);
            const std::string monitor = sink_ + ".monitor";
            pa_stream_connect_record(stream, monitor.c_str(), &attr, PA_STREAM_DONT_MOVE);
            pa_stream_state_t state;
            while ((state = pa_stream_get_state(stream)) != PA_STREAM_READY &&
                   PA_STREAM_IS_GOOD(state))
                pa_mainloop_iterate(loop, 1, nullptr);
            state_.store(state == PA_STREAM_READY ? 1 : 2);
        } else {
            state_.store(2);
        }
        while (!quit_.load() && state_.load() == 1)
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
                break;
        if (stream != nullptr) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context != nullptr) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        loop_.store(nullptr);
        pa_mainloop_free(loop);
    }

    static void OnRead(pa_stream* stream, size_t, void* user) {
        auto* self = static_cast<SinkRecorder*>(user);
        const void* data = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 &&
               bytes > 0) {
            self->Take(static_cast<const float*>(data), bytes / (2 * sizeof(float)), NowNs());
            pa_stream_drop(stream);
        }
    }

    // data is null for a hole in the recording: silence.
    void Take(const float* data, size_t frames, int64_t arrived) {
        {
            std::lock_guard lock(fileMutex_);
            if (file_ != nullptr) {
                if (data != nullptr) {
                    std::fwrite(data, 2 * sizeof(float), frames, file_);
                } else {
                    const std::vector<float> zeros(2 * frames);
                    std::fwrite(zeros.data(), 2 * sizeof(float), frames, file_);
                }
            }
        }
        lastArrival_.store(arrived);
        const int64_t armedAt = armedAt_.load();
        const bool armed = armedAt != 0 && arrived >= armedAt && firstSound_.load() == 0;
        int64_t silent = silentFrames_.load();
        for (size_t i = 0; i < frames; ++i) {
            const bool loud = data != nullptr && (std::abs(data[2 * i]) > kSilence ||
                                                  std::abs(data[2 * i + 1]) > kSilence);
            if (!loud) {
                ++silent;
                continue;
            }
            silent = 0;
            if (armed && firstSound_.load() == 0)
                firstSound_.store(arrived);
        }
        silentFrames_.store(silent);
    }

    std::thread thread_;
    std::atomic<pa_mainloop*> loop_{nullptr};
    std::atomic<int> state_{0};  // 0 connecting, 1 recording, 2 failed
    std::atomic<bool> quit_{false};
    std::atomic<int64_t> armedAt_{0};
    std::atomic<int64_t> firstSound_{0};
    std::atomic<int64_t> silentFrames_{0};
    std::atomic<int64_t> lastArrival_{0};
    std::mutex fileMutex_;
    FILE* file_ = nullptr;
    std::string sink_;
    std::string fifo_;
    bool realtimeReader_ = false;
};

}  // namespace bench_support
