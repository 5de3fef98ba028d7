// The TL personality of the simulated slave ("TLSlave", after a boot with the TL flag): the
// slave's transport layer on the CAN buses of canbusd. It answers the TL commands of the
// slave-link command set (slwire/sl_commands.h):
//
//   0x20 configuration     record 32 (identity, cable 5, version 31200)
//   0x21 TL control        record 33: bit rates, UART parameters, parameter sets, CAN and UART
//                          entries (numbers from 1), slave control, record list (two records),
//                          the other codes [status 0]
//   0x22 counters          record 34 (battery, pin, a counter that counts the requests)
//   0x23 0x24 0x25         tester present: the control code's message (element 21) sent on its
//                          request identifier every period, stop, status; records 35, 36, 37
//   0x26 0x27              open (element 40: a frame channel; element 12: ISO 15765 with the
//                          address items and element 48's padding) and close; records 38, 39
//   0x2B                   channel frames, acknowledged by record 43 (scripted busy: status 1)
//   0x40 ('@')             the CAN objects the slave handles itself (siscansim), record 64
//
// A frame channel sends each frame on the bus with the identifier of its control code. An ISO
// 15765 channel collects a message's frames and sends it segmented (the ECU's flow control
// honoured); the ECU's answer comes back as one event (record 128 with flag B and its data in
// records 130), the end of a sent message as an event with flag A, a failed one with flag C
// (status 0xE9 for a time-out, 0xEA otherwise). Every frame on a controller's bus, received or
// sent by it, becomes an 18-byte monitor record (kind 0 received with the identifier as a value,
// kind 1 sent with the identifier in the controller's register layout) for TL monitor ring 0
// (controller 1) or 1 (controller 2).
//
// Each controller has a thread of its own from its first channel on. Records go out through the
// emit function, monitor records through the monitor function; neither is called with a lock of
// this object held.
#pragma once
#include "slavelinksim/records.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace slsim {

struct TlBusConfig {
    std::string socketPath; // canbusd's socket; empty: $VCI_SIM_DIR/canbusd.sock
    std::string bus[2];     // the buses of controllers 1 and 2; empty: that controller has none
};

class CTlPersonality {
  public:
    using Emit = std::function<void(const Bytes& record)>;
    using Monitor = std::function<void(uint8_t ring, const Bytes& records)>;
    CTlPersonality(TlBusConfig config, Emit emit, Monitor monitor);
    ~CTlPersonality();
    CTlPersonality(const CTlPersonality&) = delete;
    CTlPersonality& operator=(const CTlPersonality&) = delete;

    // Whether the command byte is one of the personality's.
    static bool handles(uint8_t command);
    // One command; the record that answers it at once (empty when none does).
    Bytes command(const Bytes& c);
    // The next n channel frames are answered busy (status 1).
    void setBusyAcks(uint32_t n);
    // Frames the personality has sent on the bus so far, per controller (1, 2).
    uint64_t framesSent(int controller) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace slsim
