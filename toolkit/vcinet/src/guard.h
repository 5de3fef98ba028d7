// The one guard of the exports: nothing thrown inside (memory short, say) reaches the caller.
#pragma once

namespace podlink {

template <class R, class F> R guarded(R onThrow, F body) noexcept {
    try {
        return body();
    } catch (...) {
        return onThrow;
    }
}

} // namespace podlink
