// The driver device of the local VCI hardware, through which its Ethernet switch is set. With
// VCI_SIM_DIR set, the file "vireo0" there stands for the device, and every device control is
// appended to "vireo0.log" in that folder as one line "0x<code> <value>".
#pragma once
#include <cstdint>

namespace plat {

class VireoDevice {
  public:
    VireoDevice() = default;
    ~VireoDevice();
    VireoDevice(const VireoDevice&) = delete;
    VireoDevice& operator=(const VireoDevice&) = delete;

    // False when the device is not there.
    bool open();
    // One device control with a 32-bit input and no output.
    bool control(uint32_t code, uint32_t value);
    void close();

  private:
    int fd_ = -1;
    bool simulated_ = false;
};

} // namespace plat
