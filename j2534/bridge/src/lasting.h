// Objects of the bridge's whole life. Each lives in static storage that no exit handler tears
// down: it is built on first use and stays while the library is loaded, so the host's exit
// handlers, the detach step and late threads always find it. The detach frees them, with what
// they hold on the heap, as its last step, so that a process that loads and unloads the library
// again and again loses nothing; a caller after that (another library's exit handler) finds a
// fresh object.
#pragma once
#include <atomic>
#include <mutex>
#include <new>

namespace ptb {

// Notes the release of one lasting object; called once per object, at its first build.
void AddLastingRelease(void (*release)(void*), void* holder);
// Frees every lasting object, the last noted first. The detach step, with the device closed.
void ReleaseLastingObjects();

template <class T> class Lasting {
  public:
    T& get() {
        if (T* p = current_.load(std::memory_order_acquire)) return *p;
        std::lock_guard<std::mutex> g(lock_);
        T* p = current_.load(std::memory_order_relaxed);
        if (!p) {
            p = new (storage_) T();
            if (!noted_) {
                noted_ = true;
                AddLastingRelease(&Lasting::releaseOf, this);
            }
            current_.store(p, std::memory_order_release);
        }
        return *p;
    }

  private:
    static void releaseOf(void* holder) {
        auto* self = static_cast<Lasting*>(holder);
        std::lock_guard<std::mutex> g(self->lock_);
        if (T* p = self->current_.exchange(nullptr)) p->~T();
    }

    std::mutex lock_;
    std::atomic<T*> current_{nullptr};
    bool noted_ = false;
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace ptb
