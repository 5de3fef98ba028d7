#include "platform/sync.h"

#include <chrono>

namespace plat {

void Event::set() {
    {
        std::lock_guard<std::mutex> g(m_);
        set_ = true;
    }
    if (manual_)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void Event::reset() {
    std::lock_guard<std::mutex> g(m_);
    set_ = false;
}

bool Event::wait(int64_t timeoutMs) {
    std::unique_lock<std::mutex> g(m_);
    auto ready = [this] { return set_; };
    if (timeoutMs < 0)
        cv_.wait(g, ready);
    else if (!cv_.wait_for(g, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    if (!manual_) set_ = false;
    return true;
}

} // namespace plat
