#include "cs_runtime.h"

#include "dpr/dpr_cs_area.h"

#include <algorithm>

namespace dprsim {
namespace {

// The bytes of a command by its first byte; any other byte is a command of its own.
size_t commandLength(uint8_t first) {
    switch (first) {
    case DPR_CS_CMD_CABLE_TYPE:
        return 2;
    case DPR_CS_CMD_MUX:
        return 4;
    default:
        return 1;
    }
}

bool hostToSlave(unsigned mode) {
    return mode == DPR_CS_MODE_COMMAND || mode == DPR_CS_MODE_DATA;
}

} // namespace

CsRuntime::CsRuntime(SlaveMemory& memory, BoardFile& board, CsScript& script)
    : m_(memory), board_(board), s_(script) {}

CsRuntime::~CsRuntime() {
    if (heldSemaphore_) board_.release(Side::Card, heldSemaphore_ - 1);
}

void CsRuntime::start(uint16_t channels, bool semaphores, const DprRingDesc a[4],
                      const DprRingDesc b[4], const DprRingDesc c[4], const DprRingDesc d[4],
                      const DprControlDesc control[4]) {
    channels_ = std::min<uint16_t>(channels, kCsChannels);
    semaphores_ = semaphores;
    for (unsigned ch = 0; ch < channels_; ++ch) {
        const DprRingDesc* laid[4] = {&a[ch], &b[ch], &c[ch], &d[ch]};
        for (unsigned mode = 0; mode < 4; ++mode) {
            DprRingDesc r = *laid[mode];
            const uint32_t size = TlScript::get(s_.channel(ch).ringSize[mode]);
            if (size >= 2 && size < r.size) r.size = uint16_t(size);
            rings_[mode][ch] = r;
            own_[mode][ch] = 0;
            m_.store16(r.write, 0);
            m_.store16(r.read, 0);
        }
        pendingCommand_[ch].clear();
        replies_[ch].clear();
    }
    if (channels_) mailbox_ = control[0];
    service_ = Service::Idle;
}

template <class Access> bool CsRuntime::underSemaphore(unsigned n, Access access) {
    if (!semaphores_ || heldSemaphore_ == n + 1) {
        access();
        return true;
    }
    if (!board_.request(Side::Card, n)) return false;
    access();
    board_.release(Side::Card, n);
    return true;
}

void CsRuntime::holdFaultSemaphore() {
    const uint32_t want = TlScript::get(s_.area().holdSemaphore);
    if (heldSemaphore_ && heldSemaphore_ != want) {
        board_.release(Side::Card, heldSemaphore_ - 1);
        heldSemaphore_ = 0;
        TlScript::set(s_.area().semaphoreHeld, 0);
    }
    if (want && want <= DPR_SEMAPHORES && !heldSemaphore_ && board_.request(Side::Card, want - 1)) {
        heldSemaphore_ = want;
        TlScript::set(s_.area().semaphoreHeld, 1);
    }
}

bool CsRuntime::turn() {
    holdFaultSemaphore();
    bool busy = false;
    for (unsigned ch = 0; ch < channels_; ++ch) {
        CsChannelScript& cs = s_.channel(ch);
        if (!TlScript::get(cs.keepFlag))
            underSemaphore(DPR_CS_SEM_STATUS, [&] {
                if (m_.load8(DPR_CS_SLAVE_FLAGS + ch)) m_.store8(DPR_CS_SLAVE_FLAGS + ch, 0);
            });
        for (unsigned mode = 0; mode < 4; ++mode)
            busy |= hostToSlave(mode) ? consume(ch, mode) : produce(ch, mode);
    }
    busy |= serve();
    return busy;
}

bool CsRuntime::consume(unsigned ch, unsigned mode) {
    CsChannelScript& cs = s_.channel(ch);
    const DprRingDesc& r = rings_[mode][ch];
    if (TlScript::get(cs.hold[mode])) return false;
    if (const uint32_t bad = TlScript::get(cs.badIndex[mode])) {
        underSemaphore(DPR_CS_SEM_RINGS + ch, [&] { m_.store16(r.read, uint16_t(bad - 1)); });
        return false;
    }
    // The slave's own index is its copy; one a fault left in the DPR is put right.
    const uint16_t rd = own_[mode][ch];
    uint16_t w = 0;
    if (!underSemaphore(DPR_CS_SEM_RINGS + ch, [&] {
            w = m_.load16(r.write);
            if (m_.load16(r.read) != rd) m_.store16(r.read, rd);
        }))
        return false;
    if (w >= r.size || w == rd) return false;
    const uint16_t n = uint16_t(w > rd ? w - rd : w - rd + r.size);
    uint8_t* bytes = taken_;
    const uint16_t first = std::min<uint16_t>(n, uint16_t(r.size - rd));
    m_.read(r.data + rd, bytes, first);
    if (n > first) m_.read(r.data, bytes + first, n - first);
    if (!underSemaphore(DPR_CS_SEM_RINGS + ch,
                        [&] { m_.store16(r.read, uint16_t((rd + n) % r.size)); }))
        return false; // taken again next turn
    own_[mode][ch] = uint16_t((rd + n) % r.size);
    if (mode == DPR_CS_MODE_COMMAND) {
        CsScript::record(cs.commandIn, bytes, n);
        for (uint16_t i = 0; i < n; ++i)
            command(ch, bytes[i]);
    } else {
        CsScript::record(cs.dataIn, bytes, n);
    }
    return true;
}

bool CsRuntime::produce(unsigned ch, unsigned mode) {
    CsChannelScript& cs = s_.channel(ch);
    const DprRingDesc& r = rings_[mode][ch];
    if (TlScript::get(cs.hold[mode])) return false;
    if (const uint32_t bad = TlScript::get(cs.badIndex[mode])) {
        underSemaphore(DPR_CS_SEM_RINGS + ch, [&] { m_.store16(r.write, uint16_t(bad - 1)); });
        return false;
    }
    CsStream& stream = mode == DPR_CS_MODE_REPLY ? cs.replyOut : cs.dataOut;
    std::deque<uint8_t>* own = mode == DPR_CS_MODE_REPLY ? &replies_[ch] : nullptr;
    const size_t ownBytes = own ? own->size() : 0;
    const uint16_t w = own_[mode][ch];
    if (!ownBytes && TlScript::get(stream.written) == TlScript::get(stream.taken)) {
        // Nothing to put: only an index a fault left is put right.
        if (m_.load16(r.write) != w)
            underSemaphore(DPR_CS_SEM_RINGS + ch, [&] { m_.store16(r.write, w); });
        return false;
    }
    const std::vector<uint8_t> put = CsScript::pending(stream, r.size);
    uint16_t rd = 0;
    if (!underSemaphore(DPR_CS_SEM_RINGS + ch, [&] {
            rd = m_.load16(r.read);
            if (m_.load16(r.write) != w) m_.store16(r.write, w);
        }))
        return false;
    if (rd >= r.size || (!ownBytes && put.empty())) return false;
    const uint16_t room = uint16_t(w < rd ? rd - w - 1 : rd - w - 1 + r.size);
    std::vector<uint8_t> bytes;
    if (own)
        for (size_t i = 0; i < ownBytes && bytes.size() < room; ++i)
            bytes.push_back((*own)[i]);
    const size_t fromOwn = bytes.size();
    for (size_t i = 0; i < put.size() && bytes.size() < room && fromOwn == ownBytes; ++i)
        bytes.push_back(put[i]);
    if (bytes.empty()) return false;
    const uint16_t n = uint16_t(bytes.size());
    const uint16_t first = std::min<uint16_t>(n, uint16_t(r.size - w));
    m_.write(r.data + w, bytes.data(), first);
    if (n > first) m_.write(r.data, bytes.data() + first, n - first);
    if (!underSemaphore(DPR_CS_SEM_RINGS + ch,
                        [&] { m_.store16(r.write, uint16_t((w + n) % r.size)); }))
        return false; // written again next turn
    own_[mode][ch] = uint16_t((w + n) % r.size);
    if (own) own->erase(own->begin(), own->begin() + long(fromOwn));
    CsScript::take(stream, n - fromOwn);
    return true;
}

void CsRuntime::command(unsigned ch, uint8_t byte) {
    std::vector<uint8_t>& cmd = pendingCommand_[ch];
    cmd.push_back(byte);
    if (cmd.size() < commandLength(cmd[0])) return;
    CsChannelScript& cs = s_.channel(ch);
    std::vector<uint8_t> reply;
    switch (cmd[0]) {
    case DPR_CS_CMD_SLAVE_STATE: {
        const bool set = TlScript::get(cs.stateSet);
        reply = {cmd[0], 0, uint8_t(set ? TlScript::get(cs.state) : DPR_CS_SLAVE_READY),
                 uint8_t(set ? TlScript::get(cs.subState) : 0)};
        break;
    }
    case DPR_CS_CMD_CABLE_TYPE:
        reply = {cmd[0], 0, uint8_t(TlScript::get(cs.cableType))};
        break;
    case DPR_CS_CMD_MUX: {
        TlScript::copyIn(cs.lastMux, cmd.data(), 4);
        const uint32_t result = TlScript::get(cs.muxResult);
        reply = {cmd[0], uint8_t(TlScript::get(cs.muxStatus)), uint8_t(result),
                 uint8_t(result >> 8)};
        break;
    }
    default:
        break;
    }
    cmd.clear();
    if (reply.empty() || TlScript::get(cs.silent)) return;
    replies_[ch].insert(replies_[ch].end(), reply.begin(), reply.end());
    TlScript::add(cs.commands, 1);
}

bool CsRuntime::serve() {
    if (!channels_) return false;
    CsScriptArea& a = s_.area();
    switch (service_) {
    case Service::Idle: {
        uint8_t number = 0;
        if (!underSemaphore(DPR_CS_SEM_STATUS, [&] { number = m_.load8(DPR_CS_SERVICE); }) ||
            !number)
            return false;
        serviceNumber_ = number;
        uint8_t request[DPR_CS_CONTROL_DATA];
        m_.read(mailbox_.fifth, request, sizeof request);
        TlScript::copyIn(a.lastRequest, request, sizeof request);
        TlScript::set(a.lastService, number);
        serviceDue_ =
            Clock::now() + std::chrono::microseconds(TlScript::get(a.service[number].delayUs));
        service_ = Service::Delaying;
        [[fallthrough]];
    }
    case Service::Delaying: {
        if (Clock::now() < serviceDue_) return true;
        const CsServiceScript& sc = a.service[serviceNumber_];
        const uint32_t flags = TlScript::get(sc.flags);
        if (flags & kCsReplyData) {
            uint8_t reply[DPR_CS_CONTROL_DATA];
            TlScript::copyOut(reply, sc.reply, sizeof reply);
            m_.write(mailbox_.fifth, reply, sizeof reply);
        }
        m_.store16(mailbox_.first + DPR_CS_SERVICE_LENGTH, uint16_t(TlScript::get(sc.length)));
        if (flags & kCsNeverClear) {
            TlScript::add(a.services, 1);
            service_ = Service::Stuck;
            return true;
        }
        if (!underSemaphore(DPR_CS_SEM_STATUS, [&] { m_.store8(DPR_CS_SERVICE, 0); }))
            return true; // cleared next turn
        TlScript::add(a.services, 1);
        service_ = Service::Idle;
        return true;
    }
    case Service::Stuck:
        // Until the fault is taken back; then the byte is a request again.
        if (TlScript::get(a.service[serviceNumber_].flags) & kCsNeverClear) return false;
        service_ = Service::Idle;
        return false;
    }
    return false;
}

} // namespace dprsim
