// An engine driven step by step in the test's own thread, on the virtual clock of the
// simulation platform, with a PC client connected over loopback.
#pragma once
#include "EngineClient.h"

#include <gtest/gtest.h>

namespace vtest {

class EngineFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Lets the engine run for `ms` virtual milliseconds (a tick per millisecond, every
    // waiting message handled first).
    void run(int ms);
    // Handles what the client has sent so far, without moving the clock.
    void pump();
    // Sends a message and lets the engine handle it.
    void sendAndPump(const Bytes& msg);
    // Everything the engine has sent since the last call (trace texts only when asked).
    std::vector<EngineMsg> drain(bool keepInfo = false);
    // The codes of the VCI_CMD_ERR messages among msgs, in order.
    static std::vector<int> codes(const std::vector<EngineMsg>& msgs);
    // Runs until an acknowledge (code 0) for hCoP arrives or `ms` pass; returns all messages.
    std::vector<EngineMsg> runUntilAck(uint32_t hCoP, int ms, bool keepInfo = false);

    int openLink(uint8_t link, uint8_t flags = VCI_OPENFLAG_HIGHSPEED, uint8_t controller = 0);
    bool ioctl(uint8_t link, uint8_t code, uint32_t in1, VCI_tIor* out);

    CEngineClient pc;
};

} // namespace vtest
