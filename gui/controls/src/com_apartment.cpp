/*
 * Keeps one shared apartment object that records whether and how it was initialised; its calls
 * only change these fields.
 */
#include "guictl/com_apartment.h"

namespace gui {
namespace {

CComApartment* g_instance = nullptr;

} // namespace

CComApartment* CComApartment::Instance(bool create) {
    if (create) {
        if (!g_instance) g_instance = new CComApartment();
    } else {
        // Ends the object, so pointers handed out earlier become invalid; the caller gets null.
        delete g_instance;
        g_instance = nullptr;
    }
    return g_instance;
}

int32_t CComApartment::Initialize() {
    if (initialized_) return 0;
    const int32_t result = InitializeEx(0);
    // Must follow InitializeEx, which has just stored 0 here.
    threadingModel_ = -1; // the plain initialisation
    return result;
}

int32_t CComApartment::InitializeEx(uint32_t threadingModel) {
    if (initialized_) return 0;
    initialized_ = true;
    threadingModel_ = int32_t(threadingModel);
    ownsCom_ = true; // the stand-in's initialisation always succeeds
    return 0;
}

void CComApartment::Uninitialize() {
    if (!initialized_) return;
    initialized_ = false;
    ownsCom_ = false;
}

} // namespace gui
