// Callbacks of the DoIP client: an object and one of its member routines, invoked with one or
// two arguments. Invoking an unbound functor does nothing.
#pragma once
#include <cstdint>

namespace pdu {

class AFunctor {
  public:
    virtual ~AFunctor() = default;
    virtual void invoke(void*) {}
    virtual void invoke(void*, uint32_t) {}
};

template <class T, class A> class TFunctorImplParam1 : public AFunctor {
  public:
    using Routine = void (T::*)(A*);
    TFunctorImplParam1(T* object = nullptr, Routine routine = nullptr)
        : object_(object), routine_(routine) {}
    void invoke(void* a) override {
        if (object_ && routine_) (object_->*routine_)(static_cast<A*>(a));
    }

  private:
    T* object_;
    Routine routine_;
};

template <class T, class A> class TFunctorImplParam2 : public AFunctor {
  public:
    using Routine = void (T::*)(A*, uint32_t);
    TFunctorImplParam2(T* object = nullptr, Routine routine = nullptr)
        : object_(object), routine_(routine) {}
    void invoke(void* a, uint32_t n) override {
        if (object_ && routine_) (object_->*routine_)(static_cast<A*>(a), n);
    }

  private:
    T* object_;
    Routine routine_;
};

} // namespace pdu
