// What the pages of the administration program ask of the main dialog that hosts them. The
// main dialog implements it; the pages' tests give them a small stand-in.
#pragma once
#include <cstdint>
#include <vector>

namespace gui {

class IMmiPageOwner {
  public:
    virtual ~IMmiPageOwner() = default;
    // The logical numbers (0 or more) of every shown device entry, in list order.
    virtual std::vector<int32_t> GetUsedNumbers() = 0;
    // The serial number of the device selected in the device list, -1 without one.
    virtual int32_t GetSelectedSerial() = 0;
    // Posts the command of one of its controls (the Start button, 1011) to itself: it runs
    // after the page's handler has returned.
    virtual void PostCommand(int32_t id) = 0;
};

} // namespace gui
