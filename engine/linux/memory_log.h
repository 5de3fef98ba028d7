// Memory logging: the free physical memory and the virtual sizes of the engine and of the
// command server, read from /proc (seen under VCI_ROOT) and traced at every link open and
// close.
#pragma once
#include <cstdint>

// The six values of the report, -1 where a value could not be read.
enum : int {
    MEM_FREE_AT_START = 0, // kB
    MEM_PID_CSD = 1,       // -1: the command server was not found
    MEM_PID_PROTOCOL = 2,  // the engine itself
    MEM_FREE_NOW = 3,      // kB
    MEM_VM_CSD = 4,        // kB
    MEM_VM_PROTOCOL = 5,   // kB
};
extern int32_t mem[6];

// 1 when a process runs the command server "/csd/bin/csd", else 0.
int getPidCsd();
int getPidProtocol();
// which 1: the start value, any other: the current value.
int getFreeMemory(int which);
int getUsedMemory(int pid);
// Free memory now in percent of the free memory at start (computed in 64 bits); -1 when
// either value is unknown or the start value is 0.
int32_t MEM_iFreePercent();
// Traces "Phys. Memory on <what> ..." at level 0.
void memoryLogging(const char* what);
