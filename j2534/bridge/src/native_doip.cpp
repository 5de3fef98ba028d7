// Sessions have no socket or thread yet: closing one only frees it.
#include "native_doip.h"

namespace ptb {

struct NativeDoipSession {};

void DoipClose(NativeDoipSession*& session) {
    delete session;
    session = nullptr;
}

} // namespace ptb
