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
};

} // namespace gui
