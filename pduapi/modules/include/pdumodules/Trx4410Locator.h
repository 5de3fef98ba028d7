// The outside locator library of the TRX4410 VCIs: its path is a registry value; it is loaded,
// initialised, asked for its device list and released. Its device records are read here, each
// text only inside its own record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace pdu {

constexpr const char* kTrx4410RegistryKey = "Software\\Corvid Marrow GmbH\\TRX4410";
constexpr size_t kLocatorRecordSize = 159;

// The fields of one locator record the module manager uses.
struct LocatorDevice {
    std::string address; // up to the last '/'
    std::string status, serialNumber, alias;
    std::string interfaceName; // from the connection digit
    bool addressFits = false;  // the address text fits the 19 characters a module address takes
};
LocatorDevice readLocatorRecord(const uint8_t* record);

class CTRX4410Locator {
  public:
    CTRX4410Locator() = default;
    ~CTRX4410Locator();
    CTRX4410Locator(const CTRX4410Locator&) = delete;
    CTRX4410Locator& operator=(const CTRX4410Locator&) = delete;

    // The ready flag: loaded, complete and initialised.
    int32_t load();
    // The library's answer (non-zero: success), 0 without asking when not ready. The records
    // stay the library's.
    int32_t getDeviceList(uint32_t* count, const uint8_t** records);
    // Deinitialize's answer when ready, else 0; the library is released.
    int32_t unload();
    bool ready() const { return ready_ != 0; }

  private:
    int32_t (*initialize_)() = nullptr;
    int32_t (*deinitialize_)() = nullptr;
    int32_t (*getDeviceList_)(uint32_t* count, void** records) = nullptr;
    void* handle_ = nullptr;
    int32_t ready_ = 0;
};

} // namespace pdu
