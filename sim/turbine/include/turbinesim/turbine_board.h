// The simulated engine board of a network VCI: the firmware at the far end of the engine-board
// link (ebwire/eb_frames.h). It answers every request code of the control dialog, runs the
// engine services with scripted values, takes code and file transfers into its store, carries
// the slave link's byte stream in code 9 to a simulated slave (slavelinksim) and sends the
// monitoring file as blocks of monitor records. Code 10 boots a flash entry of the simulated
// slave's flash disk (result word 2 when there is no such entry).
//
// The server (turbine_server.h) hands each request over and carries out the returned action on
// the connection. Scripting is a line of text (script()), as the script socket of `simturbine`
// passes it:
//
//   battery MV                 the battery field of every reply (12600; 65534 none)
//   status CODE S [N]          engine status S in the next N replies (1; 0: all) to CODE
//   reply CODE HEX [N]         the next N replies' payload to CODE (a service: 3.NUMBER)
//   fault CODE KIND [ARG]      the next reply to CODE (3.NUMBER: that service):
//                                silence   no reply at all
//                                close     the connection is closed instead
//                                stale     a reply with the previous sequence number first
//                                wrongcode replies of another code, every millisecond, until
//                                          the next request comes or ARG ms (5000) passed
//                                oversize  the payload padded to ARG bytes
//                                short     the header claims ARG bytes more than follow
//                                delay     the reply ARG ms later
//                                powerdown (code 9) the power-down mark behind the stream
//                                overclaim (code 9) m claims ARG bytes more than are sent
//                                overaccept (code 9) the accepted count is n + ARG
//   analog BATT PIN COUNTER    service 6's values
//   mux V | cable V            services 7 and 9
//   info HEX                   service 17's 80 bytes
//   greeting HEX               the greeting's payload
//   debug TEXT                 text for the debug port's client
//   monfile SPEC               the monitoring file's blocks: "5:3,6c:3,7:3" (sequence : records,
//                              c = compressed, x = a damaged header CRC); empty: none
//   monlength N                the length the monitoring file's reply announces
//   sl HEX                     bytes for the slave link's response stream
//   sl-silent 0|1              the simulated slave answers nothing more
//   sl-log CMD                 the simulated slave's commands of that byte: "length:hex" of each
//                              (its first 8 bytes; the slave keeps each command's first 512)
//   flash-status CMD S         the slave's next reply to flash command CMD (or 48, the protocol
//                              load) carries status S
//   flash-put NAME VERSION N [ATTR]  an entry of N bytes in the slave's flash disk (ATTR 128:
//                              unused, the space command deletes it)
//   flash-key NAME KEY         the entry's key text (the directory carries it at offset 26)
//   sl-drop [N]                the simulated slave's next N replies (1) are not sent
//   flash-size N               the flash disk's size
//   flash-dir-length N         the next directory reply announces N bytes of entries
//   flash-list                 "name:version:bytes" of each entry (":key=K" once it has one)
//   sl-busy N                  its TL personality answers the next N channel frames busy
//   sl-service N HEX           its reply to slave service N
//   echo CODE                  requests of the code are answered with their own payload
//   flood BYTES                the stream (code 9) carries BYTES of event-data records (type 130,
//                              channel 0; a device outside TL mode drops them) to the PC, and
//                              what the PC sends is taken and dropped
//   count CODE                 requests of the code so far ("3.6": service 6)
//   requests CODE              one line per request of the code: "seq length hex-of-payload"
//                              (the payload's first 32 bytes)
//   reset                      scripted faults and replies cleared
#pragma once
#include "ebwire/eb_frames.h"
#include "slavelinksim/slave_link.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace turbsim {

using Bytes = std::vector<uint8_t>;

// What the connection does for one request.
struct Action {
    uint32_t delayMs = 0;      // before the first write
    std::vector<Bytes> writes; // in order, each its own send
    bool close = false;        // the connection is closed after the writes
    // Wrong-code replies written every millisecond after the writes, until the next request
    // arrives or floodMs passed.
    uint32_t floodMs = 0;
    Bytes floodReply;
};

struct BoardConfig {
    std::string storeDir;  // transferred files are written here ("" : kept in memory only)
    slsim::TlBusConfig tl; // the CAN buses of the simulated slave's TL personality
};

class CTurbineBoard {
  public:
    explicit CTurbineBoard(BoardConfig config = {});

    // The reply to one request (its header and payload as received).
    Action handle(const ebwire::Header& header, const Bytes& payload);
    // One script line; the answer's text ("ok ...", "error ...").
    std::string script(const std::string& line);
    // The debug port's text for a client that has just logged on.
    std::string debugText();
    // A new control connection: the stream state of the last one is forgotten.
    void connectionOpened();

    slsim::SlaveLink& slave() { return *slave_; }
    // A stored file by its name ("" when none).
    Bytes file(const std::string& name);

  private:
    struct Fault {
        std::string kind;
        uint32_t arg = 0;
    };
    struct Scripted {
        Bytes payload;
        uint32_t count; // 0: always
    };
    struct StatusScript {
        int16_t status;
        uint32_t count;
    };
    struct Transfer {
        std::string name;
        bool open = false;
    };
    struct LogEntry {
        uint8_t sequence;
        uint16_t length;
        Bytes head;
    };

    // Keys: "9" a code, "3.6" a service.
    static std::string keyOf(const ebwire::Header& h, const Bytes& payload);
    Bytes payloadFor(const ebwire::Header& h, const Bytes& payload, bool* special);
    Bytes servicePayload(uint8_t service);
    Bytes bootFromFlash(const Bytes& payload);
    Bytes streamPayload(const Bytes& payload, bool* powerDown, uint32_t overclaim,
                        uint32_t overaccept);
    Bytes transferPayload(uint8_t kind, const Bytes& payload);
    Bytes monitorFileReply(const ebwire::Header& h);
    Bytes monitorBlocks();
    void storeFile(const std::string& name, const uint8_t* data, size_t n, bool fresh);
    bool takeFault(const std::string& key, Fault* fault);
    int16_t takeStatus(const std::string& key);

    std::mutex mutex_;
    BoardConfig config_;
    std::unique_ptr<slsim::SlaveLink> slave_;
    uint16_t battery_ = 12600;
    std::map<std::string, std::deque<Fault>> faults_;
    std::map<std::string, Scripted> replies_;
    std::map<std::string, StatusScript> statuses_;
    std::map<std::string, std::vector<LogEntry>> log_;
    uint16_t analog_[3] = {12600, 11800, 0};
    uint16_t mux_ = 0;
    uint16_t cable_ = 5;
    Bytes info_;
    Bytes greeting_;
    std::string debugText_ = "simturbine debug port\n";
    std::string monSpec_;
    std::string booted_; // the flash entry code 10 booted last
    bool monLengthSet_ = false;
    uint32_t monLength_ = 0;
    std::map<uint8_t, Transfer> transfers_;
    std::map<std::string, Bytes> files_;
    // The response stream not yet taken by the PC: the front was sent in the last reply.
    std::vector<uint8_t> outgoing_;
    uint16_t lastSent_ = 0;
    std::vector<uint8_t> echoCodes_;
    uint64_t floodLeft_ = 0;
};

} // namespace turbsim
