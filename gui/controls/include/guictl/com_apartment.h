// The process-wide COM apartment object the programs release at exit. There is no COM here:
// an initialisation only records that it was attempted and answers success, so the release at
// exit changes nothing, as in the programs that never initialise COM through it.
#pragma once
#include <cstdint>

namespace gui {

class CComApartment {
  public:
    // With create, makes the instance when there is none; without, deletes it. The current
    // instance (null after deletion). GUI thread only.
    static CComApartment* Instance(bool create);

    // 0; does nothing when an initialisation was already attempted.
    int32_t Initialize();
    int32_t InitializeEx(uint32_t threadingModel);
    void Uninitialize();

    int32_t GetThreadingModel() const { return threadingModel_; }
    bool IsInitialized() const { return initialized_; }
    bool OwnsCom() const { return ownsCom_; }

    ~CComApartment() { Uninitialize(); }

  private:
    CComApartment() = default;
    int32_t threadingModel_ = -1;
    bool initialized_ = false;
    bool ownsCom_ = false;
};

} // namespace gui
