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
