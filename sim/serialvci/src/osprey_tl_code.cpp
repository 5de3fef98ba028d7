// The transport-layer operating code of the simulated Osprey.
#include "osprey_code.h"

#include "siscansim/scan_objects.h"

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <mutex>

namespace simserial {
namespace {

constexpr size_t kChannels = 50;
constexpr size_t kFrameData = 250;
// Head of a transmit message: channel number, mode, length of the code part, then the message
// length as two bytes, low byte first. The code part and the message follow.
constexpr size_t kHead = 5;
constexpr uint8_t kModeMessage = 0x81;
// A CAN record is 4 bytes of identifier, 8 of data, 1 of length, 1 of kind and 4 of stamp.
constexpr size_t kCanRecord = 18;
constexpr size_t kUartRecord = 8;

// Monitor indexes: CAN 1, CAN 2, UART 1, UART 2.
int monitorOfSelector(uint8_t selector, bool* reset) {
    *reset = false;
    // Selectors 1 to 4 are for the UARTs and 5 to 8 for CAN. In each group the first two read and
    // the last two reset, so 7 clears CAN 1 at index 0. An unknown selector gives -1, which must
    // not be used as an index.
    switch (selector) {
    case 1:
        return 2;
    case 2:
        return 3;
    case 3:
        *reset = true;
        return 2;
    case 4:
        *reset = true;
        return 3;
    case 5:
        return 0;
    case 6:
        return 1;
    case 7:
        *reset = true;
        return 0;
    case 8:
        *reset = true;
        return 1;
    default:
        return -1;
    }
}

// Messages sent on a channel are looped back to it. transmit() gathers frames into tx_, complete()
// interprets the mode, and deliver() queues the result, which poll() announces and receive() hands
// out in pieces.
class TlCode : public OspreyCode {
  public:
    explicit TlCode(const OspreyScript& script) : script_(script) {
        // Puts sample records of three data bytes into the CAN 1 monitor, with identifiers rising
        // from 0x100.
        for (uint16_t i = 0; i < script.monitorRecords; ++i)
            monitors_[0].push_back(canRecord(0x100 + i, {uint8_t(i), 0x11, 0x22}, 0));
    }

    FrameAnswer frame(uint8_t type, bool fresh, const std::vector<uint8_t>& p) override {
        switch (type) {
        case 1:
        case 4:
            return transmit(type, fresh, p);
        case 2:
            return channel(p);
        case 6:
            return system(p);
        case 7:
            return receive(p);
        case 8:
            return monitor(p);
        case 9:
            return poll(p);
        case 13:
            return scan(p);
        default:
            return data({});
        }
    }

  private:
    // Per-channel state. stream gathers the parts of a message sent piecewise, and streamLength is
    // its stated length, or -1 while none has been given.
    struct Channel {
        bool open = false;
        uint8_t kind = 0, controller = 0;
        std::deque<std::vector<uint8_t>> received;
        int events = 0; // flag-0 events for the poll
        std::vector<uint8_t> stream;
        int streamLength = -1;
    };

    static FrameAnswer data(std::vector<uint8_t> bytes) {
        FrameAnswer a;
        a.data = std::move(bytes);
        return a;
    }

    // Short data is padded with zeros and longer data cut to 8 bytes, so the record size stays
    // fixed. The stamp is raised first, so the first record carries 1.
    std::vector<uint8_t> canRecord(uint32_t id, const std::vector<uint8_t>& bytes, uint8_t kind) {
        std::vector<uint8_t> r;
        putLE(r, id, 4);
        for (size_t i = 0; i < 8; ++i)
            r.push_back(i < bytes.size() ? bytes[i] : 0);
        r.push_back(uint8_t(std::min<size_t>(bytes.size(), 8)));
        r.push_back(kind);
        putLE(r, ++stamp_, 4);
        return r;
    }

    // A whole message of a channel: it comes back on the channel (and into the monitor).
    void deliver(uint8_t number, const std::vector<uint8_t>& message, uint8_t mode,
                 const std::vector<uint8_t>& code) {
        say("tl message " + std::to_string(number) + " " + std::to_string(message.size()) +
            " mode " + std::to_string(mode) + " code " + hexOf(code.data(), code.size()));
        // A number beyond the table is still logged, but nothing is queued.
        if (number >= kChannels) return;
        Channel& c = channels_[number];
        c.received.push_back(message);
        ++c.events;
        // Only kind 2 channels on controller 1 or 2 show up in a CAN monitor. A 20-byte message
        // leaves one record there with its first 8 bytes.
        if (c.kind == 2 && (c.controller == 1 || c.controller == 2))
            monitors_[c.controller - 1].push_back(canRecord(0x7E0, message, 1));
    }

    void complete() {
        // Relies on transmit() having cut tx_ to its exact length. With a code part of 2 bytes the
        // message starts at byte 7.
        std::vector<uint8_t> message(tx_.begin() + long(kHead + txCode_), tx_.end());
        const std::vector<uint8_t> code(tx_.begin() + kHead, tx_.begin() + long(kHead + txCode_));
        const uint8_t number = tx_[0], mode = tx_[1];
        assembling_ = false;
        Channel& c = channels_[number < kChannels ? number : 0];
        if (mode == kModeMessage) return deliver(number, message, mode, code);
        switch (mode) {
        case 133:
        case 134:
            // Modes 133 and 134 begin a stream, discarding an unfinished one and its stated
            // length. Modes 5 and 6 append to it.
            c.stream = message;
            c.streamLength = -1;
            break;
        case 5:
        case 6:
            c.stream.insert(c.stream.end(), message.begin(), message.end());
            break;
        case 9:
        case 10:
            // Here the message is not content but a length of two bytes, used when mode 7 or 8
            // ends the stream.
            c.streamLength = int(getLE(message, 0, 2));
            break;
        case 7:
        case 8: {
            std::vector<uint8_t> whole = c.stream;
            // A stated length below what was gathered splits the stream: of 300 bytes with length
            // 200, 200 are delivered and 100 stay for the next message. Otherwise everything is
            // delivered and the stream emptied.
            if (c.streamLength >= 0 && size_t(c.streamLength) < whole.size()) {
                whole.resize(size_t(c.streamLength));
                c.stream.erase(c.stream.begin(), c.stream.begin() + c.streamLength);
            } else {
                c.stream.clear();
            }
            // The length holds for one message, so the next one needs its own.
            c.streamLength = -1;
            deliver(number, whole, mode, code);
            break;
        }
        default:
            say("tl mode " + std::to_string(mode) + " unknown");
        }
    }

    FrameAnswer transmit(uint8_t type, bool fresh, const std::vector<uint8_t>& p) {
        say("tl frame " + std::to_string(type) + " " + std::to_string(p.size()));
        // Only the first frame has a head. Its size is tested before p[2] is read, and the code
        // part must fit wholly into this frame. Later frames are appended as they are.
        if (fresh || !assembling_) {
            if (p.size() < kHead || p.size() < kHead + p[2]) return data({});
            tx_ = p;
            txCode_ = p[2];
            txTotal_ = getLE(p, 3, 2);
            assembling_ = true;
        } else {
            tx_.insert(tx_.end(), p.begin(), p.end());
        }
        // With a code part of 2 and a message of 400 bytes, 407 are needed: a first frame of 250
        // leaves 157 for the next.
        if (tx_.size() >= kHead + txCode_ + txTotal_) {
            // Surplus bytes are cut off, because complete() takes everything up to the end of tx_
            // as the message.
            tx_.resize(kHead + txCode_ + txTotal_);
            complete();
        }
        return data({});
    }

    FrameAnswer channel(const std::vector<uint8_t>& p) {
        if (p.size() >= 3 && p[0] == 1) {
            // Finds the lowest closed channel. With all 50 open, n stays 50, which is answered as
            // it is but opens nothing.
            size_t n = 0;
            while (n < kChannels && channels_[n].open)
                ++n;
            // A scripted number replaces the one found, even if that channel is open or the number
            // lies outside the table.
            if (script_.channelNumber >= 0) n = size_t(script_.channelNumber);
            if (n < kChannels) {
                // Starts from a blank channel, so messages, events and stream parts of an earlier
                // use are not seen again.
                channels_[n] = Channel{};
                channels_[n].open = true;
                channels_[n].kind = p[1];
                channels_[n].controller = p[2];
            }
            say("tl channel " + std::to_string(n) + " " + std::to_string(p[1]) + " " +
                std::to_string(p[2]) + " " + hexFrom(p, 3));
            return data({uint8_t(n)});
        }
        if (p.size() >= 2 && p[0] == 0) {
            say("tl close " + std::to_string(p[1]));
            // Closing only frees the number. Queued messages stay until the channel is opened
            // anew.
            if (p[1] < kChannels) channels_[p[1]].open = false;
        }
        return data({});
    }

    FrameAnswer system(const std::vector<uint8_t>& p) {
        if (p.empty()) return data({0xFF});
        const uint8_t c = p[0];
        std::vector<uint8_t> r;
        switch (c) {
        case 1:
            say("tl open " + std::to_string(p.size() > 1 ? p[1] : 0));
            // The 34 text bytes run from A to Z and on to H. With the cable type and the firmware
            // version the answer is 40 bytes long.
            r.assign(34, 0);
            for (size_t i = 0; i < r.size(); ++i)
                r[i] = uint8_t('A' + i % 26);
            putLE(r, script_.cableType, 2);
            putLE(r, script_.firmwareVersion, 4);
            return data(r);
        case 2:
        case 3:
            say("tl baud " + std::to_string(c - 1) + " " + std::to_string(getLE(p, 1, 4)) + " " +
                std::to_string(getLE(p, 5, 2)));
            return data({0});
        case 4:
        case 5:
            say("tl uart " + std::to_string(c - 3) + " " + std::to_string(getLE(p, 1, 4)) +
                " only=" + std::to_string(getLE(p, 8, 1)));
            return data({0});
        case 6:
            say("tl control " + hexFrom(p, 1));
            return data({0x34, 0x12, 0});
        case 7:
            putLE(r, script_.battery, 2);
            return data(r);
        case 8:
            putLE(r, script_.pin, 2);
            return data(r);
        case 9:
            // Moves on by 1000 per read and wraps at 65536, so 65000 is followed by 464.
            counter_ = uint16_t(counter_ + 1000);
            putLE(r, counter_, 2);
            return data(r);
        case 10:
            say("tl tp start " + std::to_string(getLE(p, 1, 4)) + " " +
                std::to_string(getLE(p, 5, 1)) + " " + hexFrom(p, 6));
            return data({0});
        case 11:
            say("tl tp stop " + std::to_string(getLE(p, 1, 4)));
            return data({0});
        case 12:
            return data({2});
        case 13:
        case 14:
            say("tl parameters " + std::to_string(c - 12) + " " + hexFrom(p, 1));
            return data({0});
        case 15: {
            std::vector<uint8_t> echo(p.begin() + 1, p.end());
            // Flips the lowest bit of the last byte, so the echo keeps its length but differs from
            // what was sent.
            if (script_.badEcho && !echo.empty()) echo.back() ^= 0x01;
            return data(echo);
        }
        case 16:
            say("tl slave " + hexFrom(p, 1));
            return data({0x02, 0x01, 0});
        case 18: {
            // At most 41 records of 6 bytes fit beside the two count bytes: (250 - 2) / 6.
            const uint16_t n = std::min<uint16_t>(script_.records, (kFrameData - 2) / 6);
            // A scripted count changes only the number announced, not the records that follow.
            putLE(r, script_.announce >= 0 ? uint32_t(script_.announce) : n, 2);
            for (uint16_t i = 0; i < n * 6; ++i)
                r.push_back(uint8_t(i));
            return data(r);
        }
        case 19:
            say("tl configure " + hexFrom(p, 1));
            return data({});
        default:
            return data({0xFF});
        }
    }

    FrameAnswer receive(const std::vector<uint8_t>& p) {
        std::vector<uint8_t> r;
        // A payload names the channel and starts its next message, and an empty payload asks for
        // more of the current one. A message of 600 bytes arrives as 248 bytes after its length,
        // then 250, then 102.
        if (!p.empty()) { // a new message
            current_.clear();
            at_ = 0;
            // The message leaves the queue here, so starting another one before the end loses the
            // rest. With nothing queued the length sent is 0.
            if (p[0] < kChannels && !channels_[p[0]].received.empty()) {
                current_ = channels_[p[0]].received.front();
                channels_[p[0]].received.pop_front();
            }
            putLE(r, uint32_t(current_.size()), 2);
            const size_t n = std::min(current_.size(), kFrameData - 2);
            r.insert(r.end(), current_.begin(), current_.begin() + long(n));
            at_ = n;
            return data(r);
        }
        // at_ never passes the size of current_, so the subtraction cannot wrap. Once all is read,
        // the answer is empty.
        const size_t n = std::min(current_.size() - at_, kFrameData);
        r.assign(current_.begin() + long(at_), current_.begin() + long(at_ + n));
        at_ += n;
        return data(r);
    }

    FrameAnswer monitor(const std::vector<uint8_t>& p) {
        bool reset = false;
        const int m = p.empty() ? -1 : monitorOfSelector(p[0], &reset);
        if (m < 0) return data({});
        auto& records = monitors_[m];
        if (reset) {
            say("tl monitor reset " + std::to_string(p[0]));
            records.clear();
            return data({});
        }
        const size_t size = m < 2 ? kCanRecord : kUartRecord;
        // One answer holds up to 13 CAN records or 31 UART records. The rest waits for the next
        // request.
        const size_t n = std::min(records.size(), (kFrameData - 2) / size);
        std::vector<uint8_t> r;
        putLE(r, script_.announce >= 0 ? uint32_t(script_.announce) : uint32_t(n), 2);
        for (size_t i = 0; i < n; ++i)
            r.insert(r.end(), records[i].begin(), records[i].end());
        // Records sent are removed, whatever count was announced.
        records.erase(records.begin(), records.begin() + long(n));
        return data(r);
    }

    FrameAnswer poll(const std::vector<uint8_t>& p) {
        if (p.empty() || p[0] >= kChannels) return data({0, 0, 0, 0, 0});
        Channel& c = channels_[p[0]];
        // Events are counted apart from the received queue: each poll uses up one, and fetching
        // the message does not lower the count.
        if (c.events == 0) return data({0, 0, 0, 0, 0});
        --c.events;
        return data({1, 0, 0, 0, 0});
    }

    // Request type 13: the CAN objects the slave handles itself, on its loop-back bus (a sent
    // frame is heard back on its controller). The objects' timer says its lines on its own
    // thread: they wait here for the next request.
    FrameAnswer scan(const std::vector<uint8_t>& p) {
        // Made at the first request of this type. The first callback feeds each sent frame back
        // into the same object, and the second collects its log lines.
        if (!scan_)
            scan_ = std::make_unique<scansim::ScanObjects>(
                [this](unsigned controller, const canbus::CanFrame& f) {
                    scan_->heard(controller, f);
                },
                [this](const std::string& line) {
                    // The timer's thread must not call say(), as the event list has no lock. It
                    // only adds to scanLines_, which the request thread empties below.
                    std::lock_guard<std::mutex> g(scanLinesLock_);
                    scanLines_.push_back(line);
                });
        const bool open =
            !p.empty() && (p[0] == siscanwire::kOpenTx || p[0] == siscanwire::kOpenRx);
        // The first scripted number of open requests is only acknowledged and does not reach the
        // scan objects, so the PC has to ask again.
        if (open && ackOpens_ > 0) {
            --ackOpens_;
            say("scan open acknowledged only");
            FrameAnswer a;
            a.kind = FrameAnswer::Ack;
            return a;
        }
        FrameAnswer a = data(scan_->command(p.data(), p.size()));
        if (p[0] == siscanwire::kReadRx && script_.scanRxLength >= 0 && a.data.size() > 1)
            a.data[1] = uint8_t(script_.scanRxLength);
        std::lock_guard<std::mutex> g(scanLinesLock_);
        for (const std::string& line : scanLines_)
            say(line);
        scanLines_.clear();
        return a;
    }

    OspreyScript script_;
    // Initialised from script_, which must therefore stay declared before it.
    int ackOpens_ = script_.scanAckOpens;
    std::mutex scanLinesLock_;
    std::vector<std::string> scanLines_;
    // Declared after the lock and the lines its callback uses. Members are destroyed in reverse
    // order, so this object goes first.
    std::unique_ptr<scansim::ScanObjects> scan_;
    std::array<Channel, kChannels> channels_;
    std::vector<uint8_t> tx_;
    size_t txCode_ = 0, txTotal_ = 0;
    bool assembling_ = false;
    // The message being read and the position reached in it. There is one pair for all channels,
    // so a read started on one channel ends that on another.
    std::vector<uint8_t> current_;
    size_t at_ = 0;
    std::array<std::deque<std::vector<uint8_t>>, 4> monitors_;
    uint32_t stamp_ = 0;
    uint16_t counter_ = 0;
};

} // namespace

std::vector<std::string> OspreyCode::takeEvents() {
    // The swap hands over the events and leaves the list empty, so each is reported once.
    std::vector<std::string> out;
    out.swap(events_);
    return out;
}

// Gives two lowercase digits per byte, high half first and without separators: 0x2A becomes "2a".
std::string hexOf(const uint8_t* bytes, size_t length) {
    static const char* const kHex = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        s += kHex[bytes[i] >> 4];
        s += kHex[bytes[i] & 15];
    }
    return s;
}

std::unique_ptr<OspreyCode> makeTlCode(const OspreyScript& script) {
    return std::make_unique<TlCode>(script);
}

} // namespace simserial
