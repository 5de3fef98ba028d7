// The flash monitor of a simulated slave processor: the resident program that keeps a directory
// of named codes in the slave's flash, programs and deletes them, loads RAM code and starts a
// code by name. It takes the host's bytes as they arrive over whatever link carries them (the
// dual-port-RAM rings of the simulated cards, the serial line of the simulated serial slave, or
// the link functions below) and answers into its output.
//
// Commands and answers (little-endian; a 2-byte answer is the command byte and a status, 0 = ok):
//   0x80        1 byte 0x80: the RAM code taken by 0x86 runs and takes the next image
//   0x81 hdr    2 bytes (status 0x06: no room, 0x01: refused), then the image's segments
//               (each answered with the CRC-16 of its head and data) and a final status byte
//   0x82 word   2 bytes; erases every entry when the word is kEraseAllWord
//   0x83 name   2 bytes (status 1: not in the directory); then a lone 0x83 starts the code
//   0x84        status byte 0, u16 count, count x 36-byte entries
//   0x85/0x91   u32 address, u32 length: 2 bytes, then the bytes of the second/first memory
//   0x86        1 byte 0x86; then the RAM image's segments and a status byte 0
//   0x8A hdr    then the block of the header's length: 2 bytes (as 0x81)
//   0x8B block  name, zeros, CRC-16 of bytes 0-31 at 32: 2 bytes (status 1: no such entry)
//   0x8C, 0x8D  2 bytes
//   0x8E hdr    2 bytes (as 0x81); then u16 count and per section u32 address, u32 length and
//               the data; 2 bytes
//   0x8F name   2 bytes; the sections as for 0x8E; 2 bytes
//   0x90        0x90, 0, the u32 word
// An entry takes 36 bytes and its length of the flash. A transfer whose check word the monitor
// does not answer with the one the host sent ends; the entry is not stored.
#pragma once
#include "simfirmware/sim_fw_image.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace flashmon {

// The word the erase-all command must carry.
constexpr uint16_t kEraseAllWord = 0x5AA5;
constexpr size_t kEntrySize = 36;

struct Entry {
    std::string name; // at most 20 characters
    uint8_t kind = 0;
    uint8_t type = 'F';
    uint8_t use = 0; // byte 23, stored as the host sent it
    uint32_t length = 0;
    uint32_t value = 0;
    uint32_t crc = 0;
    std::vector<simfw::Segment> segments; // 'F': the programmed segments
    std::vector<uint8_t> block;           // 'G': the description; 'B': the sections' bytes
    bool undeletable = false;             // a fault: its deletion is never answered
};

struct Options {
    uint32_t flashBytes = 256 * 1024;
    uint32_t defaultWaitMs = 10; // what a receive with wait 0 waits
    uint32_t word = 0x4D4F4E31;  // the answer of 0x90
};

// Faults the monitor can show.
struct Faults {
    bool silent = false;              // takes everything, answers nothing
    int badCheckAt = -1;              // this segment (0-based) of each transfer is answered wrong
    bool badClosingCheck = false;     // the closing segment's check word is answered wrong
    size_t extraBytes = 0;            // bytes 0xEE after every answer
    uint16_t extraDirectoryCount = 0; // the directory announces this many entries more
    bool refuseProgramming = false;   // every header gets status 0x01
};

class FlashMonitor {
  public:
    explicit FlashMonitor(Options options = {});

    // The host's bytes.
    void write(const uint8_t* bytes, size_t length);
    // The answer bytes waiting, and taking up to `length` of them.
    size_t available() const;
    size_t read(uint8_t* to, size_t length);

    std::vector<Entry> entries() const;
    void addEntry(const Entry& entry);
    uint32_t freeBytes() const;
    // The code that a 0x83 started, empty while the monitor runs.
    std::string started() const;
    // The images taken into RAM (0x86, then the one after 0x80), in order.
    std::vector<std::vector<simfw::Segment>> ramImages() const;
    // The command bytes taken, in order.
    std::vector<uint8_t> commands() const;
    // The sections of every 0x8F upload, by name.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> namedUploads() const;
    // Memory for the dumps; unset bytes read 0xFF.
    void setMemory(bool second, uint32_t address, const std::vector<uint8_t>& bytes);

    Faults& faults() { return faults_; }
    uint32_t defaultWaitMs() const { return options_.defaultWaitMs; }
    // Called (outside the monitor's lock) with the name of a code 0x83 started.
    std::function<void(const std::string&)> onStart;

  private:
    enum class State { Command, Transfer, StartPending, GpdBlock, Sections, Started };
    enum class Target { Flash, Ram, RamCode };
    struct Transfer {
        Target target = Target::Flash;
        Entry entry;
        std::vector<simfw::Segment> segments;
        int index = 0;
    };
    struct Upload {
        uint8_t command = 0;
        Entry entry;
        int sections = -1; // -1 until the count is read
        std::vector<uint8_t> bytes;
    };

    bool step(std::string* startedCode); // one unit of input; false when more bytes are needed
    bool commandStep();
    bool transferStep();
    bool sectionStep();
    void answer(std::initializer_list<uint8_t> bytes);
    void answerBytes(const std::vector<uint8_t>& bytes);
    uint8_t room(uint32_t length, const std::string& replacing, uint8_t type) const;
    uint32_t used() const;
    void store(const Entry& entry);
    int find(const std::string& name, int type = -1) const;

    mutable std::mutex mutex_;
    Options options_;
    Faults faults_;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> out_;
    std::vector<Entry> entries_;
    State state_ = State::Command;
    Transfer transfer_;
    Upload upload_;
    Entry gpd_;
    std::string pendingStart_, started_;
    std::vector<std::vector<simfw::Segment>> ram_;
    bool ramCodeLoaded_ = false;
    std::vector<uint8_t> commands_;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> named_;
    std::map<uint32_t, uint8_t> memory_[2];
};

// The host's data pieces, laid out as the legacy layer's (a reference and a 16-bit length).
struct Piece {
    void* data;
    uint16_t length;
};
// The link functions around a monitor: a send writes the pieces in order (0); a receive fills
// them when that many answer bytes wait (0), else waits `waitMs` (0: the monitor's own wait) on
// the platform's pause and gives 1.
int16_t linkSend(FlashMonitor* monitor, uint16_t count, const Piece* pieces);
int16_t linkReceive(FlashMonitor* monitor, uint32_t waitMs, uint16_t count, const Piece* pieces);

} // namespace flashmon
