// An object in static storage that is built on first use and never destroyed, so that code
// running while the process exits or the library unloads still finds it intact, and nothing of
// it is left on the heap after an unload.
#pragma once
#include <new>

namespace pdu {

template <class T> class Immortal {
  public:
    Immortal() : object_(new (storage_) T()) {}
    T& get() { return *object_; }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
    T* object_;
};

} // namespace pdu

#include <atomic>
#include <memory>
#include <mutex>

namespace pdu {

// The one instance of T in the process: created on first use, destroyed on request (outside
// the lock, so that its teardown may use other instances). Every thread asks for the logger
// and the API object many times a call: once it exists, finding it takes no lock.
template <class T> class ProcessInstance {
  public:
    template <class Make> T& get(Make make) {
        if (T* p = current_.load(std::memory_order_acquire)) return *p;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!object_) {
            object_ = make();
            current_.store(object_.get(), std::memory_order_release);
        }
        return *object_;
    }
    // The instance, or nullptr when there is none; never creates one.
    T* existing() { return current_.load(std::memory_order_acquire); }
    void destroy() {
        std::unique_ptr<T> gone;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current_.store(nullptr, std::memory_order_release);
            gone.swap(object_);
        }
    }

  private:
    std::mutex mutex_;
    std::unique_ptr<T> object_;
    std::atomic<T*> current_{nullptr};
};

template <class T> ProcessInstance<T>& processInstance() {
    static Immortal<ProcessInstance<T>> holder;
    return holder.get();
}

} // namespace pdu
