// The flash of a card's slave as a text file beside its board ("x/dpr1.mem" -> "x/dpr1.flash"),
// so that what the flash monitor programs outlives the slave's resets and tests can set it up and
// look at it. One statement a line:
//   monitor VERSION KIND     the monitor in the flash (VERSION major x 100 + minor); or
//   monitor none             no monitor: the monitor-start image finds nothing to run
//   size BYTES               the flash's size (entries take 36 bytes and their length)
//   entry NAME TYPE KIND LENGTH VALUE CRC [PERSONALITY]
//                            a directory entry (TYPE F, G or B; numbers decimal or 0x); an 'F'
//                            entry the test put in runs PERSONALITY when it is started
// A missing file is a flash with monitor 205 0, 256 KB and no entries. The monitor's journal
// ("x/dpr1.flashlog") gets a line per command byte ("command 0x84"), "monitor VERSION KIND"
// when the monitor boot code rewrote the monitor, and "start NAME" when a code was started.
#pragma once
#include "flashmonsim/flash_monitor.h"

#include <string>
#include <vector>

namespace dprsim {

struct FlashFileEntry {
    flashmon::Entry entry;
    std::string personality;
};

struct FlashFile {
    bool monitor = true;
    uint16_t monitorVersion = 205;
    uint8_t monitorKind = 0;
    uint32_t size = 256 * 1024;
    std::vector<FlashFileEntry> entries;
};

std::string flashFilePath(const std::string& boardPath);
std::string flashLogPath(const std::string& flashPath);
// The file's flash (lines that do not parse are left out).
FlashFile readFlashFile(const std::string& path);
// Written aside and renamed into place; false when it cannot be.
bool writeFlashFile(const std::string& path, const FlashFile& flash);
void appendFlashLog(const std::string& flashPath, const std::string& line);
// The journal's lines.
std::vector<std::string> readFlashLog(const std::string& flashPath);
// What tells one directory from another.
std::string flashSignature(const std::vector<flashmon::Entry>& entries);

} // namespace dprsim
