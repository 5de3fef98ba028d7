// The selection program's command line: "/CHANNEL" (or "-CHANNEL") names the diagnosis channel,
// "/SELECT" (or "-SELECT") selects a VCI at once without a window. Each option is found
// case-blind at its first occurrence; one character after its name is skipped whatever it is,
// and the number is read from the next one on (leading white space and a sign allowed, up to the
// first non-digit, none gives 0).
#pragma once
#include <cstdint>
#include <string>

namespace gui {

constexpr int32_t kFirstCommandLineChannel = 1;
constexpr int32_t kLastCommandLineChannel = 17;
// Numbers from 1 to below this select directly; below 1000 a logical number, else a serial.
constexpr int64_t kDirectSelectionLimit = 999999;
constexpr int64_t kFirstSerialNumber = 1000;

struct SelectionCommandLine {
    int32_t channel = 0;      // 0 unless "/CHANNEL" gave 1 to 17
    int64_t selectNumber = 0; // "/SELECT"'s number, 0 without the option
    bool directSelection() const {
        return selectNumber >= 1 && selectNumber < kDirectSelectionLimit;
    }
};

// The program's arguments (argv[0], the program path, left out) joined by blanks.
std::string JoinArguments(int argc, char** argv);
SelectionCommandLine ParseSelectionCommandLine(const std::string& commandLine);
// The device text of a direct selection: "%02d" for a logical number, "%06d" for a serial.
std::string DirectSelectionText(int64_t number);

// The channel of the command line for the whole process (0 until one was given).
int32_t CommandLineChannel();
void SetCommandLineChannel(int32_t channel);

} // namespace gui
