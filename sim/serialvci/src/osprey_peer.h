// The simulated Osprey: the serial slave behind the frame dialog, as its firmware behaves.
//
// Its flash holds the flash monitor (unless empty) and the codes programmed into it. A plain
// reset (an RTS pulse) starts the flash monitor, which answers 0x93; with an empty flash nothing
// answers. A reset with DTR raised around the pulse starts the controller's bootstrap loader and
// the boot code that takes segments into RAM (their check words over head and data); after the
// closing segment the code loaded runs. A code is one of our own images (simfw personalities):
//   "flash-monitor"  the monitor from RAM (version from its "version" key, else --monitor-version)
//   "serial-tl"      the transport-layer operating code (osprey_tl_code.h)
//   "serial-cs"      the communication-server code (osprey_cs_code.h)
//   "serial-sl"      the slave-link code (osprey_code.h), which only runs from RAM
// The monitor starts a flash code by name (0x83); the monitor-boot code in RAM (0x86, 0x80)
// writes the monitor image it takes into the flash. A code that starts answers: the TL code and
// the monitor 0x93, the CS and slave-link codes 0x35, then, after the start byte the PC sends
// back, 0x93.
//
// Over the frames the monitor takes its commands as slave-dialog writes (request type 1) and
// gives its answers as slave-dialog reads (type 2, an acknowledge while nothing waits); type 7
// is its version word (high byte x 100 + low byte).
#pragma once
#include "osprey_code.h"
#include "sio_boot_peer.h"
#include "sio_frame_peer.h"

#include "flashmonsim/flash_monitor.h"
#include "simfirmware/sim_fw_personality.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simserial {

class OspreyPeer {
  public:
    OspreyPeer(const FramePeerScript& frames, const OspreyScript& script);
    std::vector<uint8_t> lines(bool dtr, bool rts);
    std::vector<uint8_t> data(const uint8_t* bytes, size_t length);
    std::vector<std::string> takeEvents();

  private:
    enum class Mode { Silent, Boot, Monitor, Code };
    std::vector<uint8_t> byte(uint8_t b);
    FrameAnswer monitorFrame(uint8_t type, const std::vector<uint8_t>& payload);
    // Runs the code of a personality; its start answer.
    std::vector<uint8_t> run(const std::string& personality, const simfw::Personality& values);
    std::vector<uint8_t> runMonitor(uint16_t version);
    void freshMonitor();
    void say(const std::string& event) { events_.push_back(event); }

    OspreyScript script_;
    SioFramePeer frames_;
    SioBootPeer boot_;
    std::unique_ptr<flashmon::FlashMonitor> monitor_;
    std::unique_ptr<OspreyCode> code_;
    Mode mode_ = Mode::Silent;
    bool monitorInFlash_ = true;
    uint16_t monitorVersion_ = 0;
    size_t ramImagesSeen_ = 0;
    std::string started_;
    bool awaitStartByte_ = false;
    int requests_ = 0;
    std::vector<std::string> events_;
};

} // namespace simserial
