// The far end of a simulated serial line inside the test: it records what the PC sends (data,
// line states, rate) and answers by script. Answers go out before the acknowledgement of the
// frame that caused them, so the PC has them by the time it looks for input. The test's virtual
// clock moves only by the PC's pauses and what the script moves.
#pragma once
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/timed_wait.h"
#include "serialline/serial_line_frames.h"
#include "testkit/RealClock.h"
#include "testkit/TempDir.h"

#include <atomic>
#include <memory>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace siotest {

using Bytes = std::vector<uint8_t>;

inline std::atomic<uint64_t> g_nowUs{0};
inline uint64_t virtualNowUs() {
    return g_nowUs.load();
}
inline void advanceUs(uint64_t us) {
    g_nowUs.fetch_add(us);
}
inline uint64_t virtualMs() {
    return g_nowUs.load() / 1000;
}

class LinePeer {
  public:
    using LinesScript = std::function<Bytes(uint8_t lines, size_t index)>;
    using DataScript = std::function<Bytes(const Bytes& data)>;
    // Answers to the PC's line states (the line byte and how many line frames came before) and
    // to its data. The scripts run under the peer's lock; what they keep, the test reads
    // through inspect().
    void setOnLines(LinesScript f) {
        std::lock_guard<std::mutex> lock(mutex_);
        onLines_ = std::move(f);
    }
    void setOnData(DataScript f) {
        std::lock_guard<std::mutex> lock(mutex_);
        onData_ = std::move(f);
    }
    template <typename F> auto inspect(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f();
    }

    explicit LinePeer(const std::string& path) : path_(path) {
        std::string why;
        server_ = plat::listenUnix(path, 2, 0, why);
        EXPECT_GE(server_, 0) << why;
        thread_ = std::thread([this] { run(); });
    }
    ~LinePeer() {
        stop_ = true;
        release();
        thread_.join();
        if (server_ >= 0) close(server_);
    }

    Bytes received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return data_;
    }
    // The sizes of the data frames in order: one a write of the PC.
    std::vector<size_t> frameSizes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<uint8_t> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    uint32_t baud() {
        std::lock_guard<std::mutex> lock(mutex_);
        return baud_;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        data_.clear();
        lines_.clear();
        frames_.clear();
    }
    // While held, data frames are taken but not acknowledged.
    void hold() { held_ = true; }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        cv_.notify_all();
    }
    // Waits (real time, with a deadline) until count data bytes have come.
    bool waitReceived(size_t count) {
        const uint64_t end = testkit::realMs() + 10000;
        while (received().size() < count) {
            if (testkit::realMs() > end) return false;
            testkit::realSleepMs(1);
        }
        return true;
    }

  private:
    void run() {
        int fd = -1;
        while (!stop_ && fd < 0) {
            pollfd p{server_, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) fd = accept4(server_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        serialline::FrameReader reader;
        serialline::Ack ack;
        while (!stop_ && fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            uint8_t buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) { // the PC closed: wait for the next open
                close(fd);
                fd = -1;
                reader = serialline::FrameReader{};
                ack = serialline::Ack{};
                while (!stop_ && fd < 0) {
                    pollfd q{server_, POLLIN, 0};
                    if (poll(&q, 1, 20) > 0) fd = accept4(server_, nullptr, nullptr, SOCK_CLOEXEC);
                }
                continue;
            }
            reader.feed(buf, size_t(n));
            serialline::Frame f;
            while (reader.next(f)) {
                Bytes answer;
                if (f.type == serialline::kData) {
                    {
                        std::unique_lock<std::mutex> lock(mutex_);
                        data_.insert(data_.end(), f.payload.begin(), f.payload.end());
                        frames_.push_back(f.payload.size());
                        cv_.wait(lock, [this] { return !held_ || stop_; });
                        if (onData_) answer = onData_(f.payload);
                    }
                    ack.dataCount += uint32_t(f.payload.size());
                } else if (f.type == serialline::kLines) {
                    uint32_t seq = 0;
                    uint8_t l = 0;
                    serialline::decodeLines(f, seq, l);
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        const size_t index = lines_.size();
                        lines_.push_back(l);
                        if (onLines_) answer = onLines_(l, index);
                    }
                    ack.lineSeq = seq;
                } else if (f.type == serialline::kRate) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    serialline::decodeRate(f, baud_);
                    continue;
                }
                if (!answer.empty())
                    sendAll(fd, serialline::encodeData(answer.data(), answer.size()));
                sendAll(fd, serialline::encodeAck(ack));
            }
        }
        if (fd >= 0) close(fd);
    }
    static void sendAll(int fd, const Bytes& b) {
        size_t done = 0;
        while (done < b.size()) {
            const ssize_t n = send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += size_t(n);
        }
    }

    std::string path_;
    int server_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    Bytes data_;
    std::vector<uint8_t> lines_;
    std::vector<size_t> frames_;
    uint32_t baud_ = 0;
    LinesScript onLines_;
    DataScript onData_;
};

// A private application-data folder whose serialports.ini maps COM ports to line peers, and
// the virtual clock.
class SioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VCI_PROGRAMDATA", dir_.path().c_str(), 1);
        setenv("VCI_SIM_DIR", dir_.path().c_str(), 1);
        g_nowUs = 1'000'000'000;
        plat::setMonoUsSource(virtualNowUs);
        plat::setPauseHook(advanceUs);
    }
    void TearDown() override {
        plat::setPauseHook(nullptr);
        plat::setMonoUsSource(nullptr);
        unsetenv("VCI_PROGRAMDATA");
        unsetenv("VCI_SIM_DIR");
    }
    // A peer mapped as COM<port>.
    LinePeer& peer(int port) {
        const std::string socket = dir_.file("com" + std::to_string(port));
        peers_.push_back(std::make_unique<LinePeer>(socket));
        map_ += "COM" + std::to_string(port) + "=" + socket + "\n";
        std::ofstream(dir_.file("serialports.ini")) << "[Ports]\n" << map_;
        return *peers_.back();
    }

    testkit::CTempDir dir_{"sio_"};
    std::string map_;
    std::vector<std::unique_ptr<LinePeer>> peers_;
};

} // namespace siotest
