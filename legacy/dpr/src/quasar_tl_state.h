// What the Quasar's transport layer keeps per card and per channel, and what its parts share.
#pragma once
#include "legacydpr/quasar_tl.h"

#include "legacydrv/os_layer.h"
#include "legacydrv/tl_control_code.h"

#include "dpr/quasar_tl.h"

#include <atomic>
#include <cstdint>

// One functional response, by the device's entry number.
struct TLQuasarFunctional {
    uint16_t complete;
    uint16_t statusPresent;
    uint16_t statusValue;
    uint8_t* data; // at least 1 byte once a response came
    uint16_t length;
};

struct TLQuasarChannel {
    // Pending flags: set by the response thread, read and cleared by the poll.
    std::atomic<uint16_t> firstFrameSent{0};
    std::atomic<uint16_t> sent{0};
    std::atomic<uint16_t> dataReceived{0};
    std::atomic<uint16_t> firstFrameReceived{0};
    std::atomic<uint16_t> error{0};
    std::atomic<uint16_t> errorCode{0};
    std::atomic<uint16_t> testerPresent{0};
    std::atomic<uint16_t> functionalActive{0};
    std::atomic<uint16_t> open{0};

    // The receive buffer, the functional records and the URID copy, under `data`.
    OSLock data;
    uint16_t receivedLength = 0;
    uint8_t receive[TLVCI_RECEIVE_BYTES] = {};
    TLQuasarFunctional* functional = nullptr; // QTL_FUNCTIONAL_ENTRIES_MAX, on first use
    uint32_t functionalGeneration = 0;        // counts the functional requests
    uint16_t entriesSent = 0;
    uint16_t indexMap[QTL_FUNCTIONAL_ENTRIES_MAX] = {}; // device entry -> URID entry index
    TLUridEntry* urid = nullptr;
    uint16_t uridCount = 0;

    // The code of the open (under the card lock).
    uint8_t savedCode[TL_CONTROL_CODE_MAX] = {};
    uint16_t savedLength = 0;
};

// The record the response thread is reading the data of.
struct TLQuasarReader {
    uint16_t read = 0;          // the PC's read index of the response ring
    uint16_t badIndex = 0xFFFF; // the last bad write index traced
    uint8_t type = 0;           // 0: between records
    uint16_t channel = 0;
    uint16_t entry = 0;
    uint32_t remaining = 0;  // data bytes still due
    uint32_t offset = 0;     // bytes kept so far
    uint32_t keep = 0;       // bytes to keep (the rest is dropped)
    uint32_t generation = 0; // of the functional record filled
    bool drop = false;       // the whole record is dropped
};

struct TLQuasarCard {
    TLCardContext* card = nullptr;
    TLQuasarChannel* channels = nullptr;
    uint16_t count = 0;
    OSThread* thread = nullptr;
    std::atomic<uint16_t> stop{0};
    bool threadLeft = false;   // the thread did not end: nothing of the card is freed
    uint16_t commandWrite = 0; // the PC's write index of the command ring (card lock)
    TLQuasarReader reader;     // the response thread's
};

// The Quasar channel record of a channel context (null for a channel without a Quasar card).
TLQuasarChannel* TLVCIChannelOf(TLChannelContext* channel);
TLQuasarCard* TLVCICardOf(TLCardContext* card);

// One piece of a command's data.
struct TLVCIPart {
    const uint8_t* data;
    uint16_t length;
};

// Sends one command record set under the access bracket (the caller holds nothing): the code is
// measured (0xFFCC when it does not parse), the parts gathered (more than 4095 bytes: 0xFFE1,
// nothing sent), a message beyond 256 bytes goes as continuation pieces first; each record waits
// for ring space (0xFFCD after TLVCI_RING_WAIT_MS). 0 when all was sent.
TLStatus TLVCISendCommand(TLCardContext* card, uint16_t channel, uint8_t command,
                          const uint8_t* code, const TLVCIPart* parts, uint16_t partCount);

// Copies the control code at `code` (null: none) into `out`, element by element, reading no byte
// beyond its end byte; its length with the end byte into `*length` (0 for none). False when no
// end byte came within TL_CONTROL_CODE_MAX bytes or an element is unknown.
bool TLVCICopyCode(const uint8_t* code, uint8_t out[TL_CONTROL_CODE_MAX], uint16_t* length);

// Room for a code and the channel prefix in front of it.
constexpr uint16_t TLVCI_CODE_BUFFER = TL_CONTROL_CODE_MAX + 8;
// Builds the channel code 200, kind, index, 201 and the code at `code` (`length` bytes with its
// end byte, 0 for none) into `out`; false when the whole does not parse.
bool TLVCIBuildChannelCode(const TLChannelContext* channel, const uint8_t* code, uint16_t length,
                           uint8_t out[TLVCI_CODE_BUFFER]);

// The pacing of the transport's polls in real time, whatever clock the waits count on: the first
// look yields, each later one sleeps half the time since the first, at most 2 ms. `restart`
// after a look that found work.
struct TLVCIPace {
    uint64_t sinceUs = 0;
    bool started = false;
    void restart() { started = false; }
};
void TLVCIPacedSleep(TLVCIPace* pace);

// One look of the response thread at the response ring: true when it consumed anything.
bool TLVCIResponseStep(TLQuasarCard* q);
