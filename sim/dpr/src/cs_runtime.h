// The runtime of the simulated CS firmware once it has accepted its configuration: the slave
// behind the slave dialog of each laid-out channel and the service byte (dprsim/cs_script.h).
#pragma once
#include "slave_can.h"
#include "slave_memory.h"

#include "dprsim/board_file.h"
#include "dprsim/cs_script.h"

#include "dpr/dpr_boot.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace dprsim {

class CsRuntime {
  public:
    CsRuntime(SlaveMemory& memory, BoardFile& board, CsScript& script);
    ~CsRuntime();
    CsRuntime(const CsRuntime&) = delete;
    CsRuntime& operator=(const CsRuntime&) = delete;

    // The slave's CAN controllers' records (either may be null).
    void setCanQueues(CanQueue* can1, CanQueue* can2);
    // The layout of `channels` channels accepted (the rings' indices are cleared here).
    void start(uint16_t channels, bool semaphores, const DprRingDesc a[4], const DprRingDesc b[4],
               const DprRingDesc c[4], const DprRingDesc d[4], const DprControlDesc control[4],
               const DprRingDesc e[4]);
    // One turn over every channel, the service byte, the status area and the monitors; true
    // when something moved.
    bool turn(std::chrono::steady_clock::time_point now);

  private:
    using Clock = std::chrono::steady_clock;
    enum class Service { Idle, Delaying, Stuck };

    // `access` under semaphore n when semaphores are in use; false when the host holds it.
    template <class Access> bool underSemaphore(unsigned n, Access access);
    void holdFaultSemaphore();
    bool consume(unsigned channel, unsigned mode);
    bool produce(unsigned channel, unsigned mode);
    void command(unsigned channel, uint8_t byte);
    bool serve();
    // ---- status area and monitors ----
    void status(Clock::time_point now);
    uint8_t slotByte(unsigned slot);
    bool monitorCommand(unsigned slot, uint8_t slotValue);
    bool feed(unsigned ring, uint8_t type);
    // The next record of a monitor type's source (its bytes), false when none; and taking it.
    bool peekRecord(uint8_t type, uint8_t* record, size_t* bytes);
    void takeRecord(uint8_t type);
    void dropRecords(uint8_t type);

    SlaveMemory& m_;
    BoardFile& board_;
    CsScript& s_;
    uint16_t channels_ = 0;
    bool semaphores_ = false;
    unsigned heldSemaphore_ = 0;   // the fault's, plus 1
    DprRingDesc rings_[4][4] = {}; // [mode][channel]
    uint16_t own_[4][4] = {};      // the slave's index of each ring: read of A, C; write of B, D
    DprControlDesc mailbox_{};
    uint8_t taken_[DPR_WINDOW_BYTES]; // what one look takes out of a ring
    std::vector<uint8_t> pendingCommand_[4];
    std::deque<uint8_t> replies_[4];
    Service service_ = Service::Idle;
    uint8_t serviceNumber_ = 0;
    Clock::time_point serviceDue_{};
    CanQueue* can_[2] = {};
    DprRingDesc monitorRings_[4] = {};
    uint16_t monitorOwn_[4] = {}; // the slave's write index of each monitor ring, in words
    Clock::time_point beatDue_{};
    Clock::time_point monitorsDue_{};
};

} // namespace dprsim
