// The one way an export runs its body: nothing thrown ever leaves the library.
#pragma once
#include "j2534/j2534.h"

#include <cstdint>

namespace ptb {

template <class F> uint32_t Guarded(F body) noexcept {
    try {
        return body();
    } catch (...) {
        return ERR_FAILED;
    }
}

} // namespace ptb
