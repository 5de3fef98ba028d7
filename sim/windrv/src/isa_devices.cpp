/*
 * Serves device requests on the ISA card in two forms: IsaCardDriver addresses boards by number,
 * Tevio by raw I/O port. Both check the sizes of the buffers first, then take the card's lock and
 * hand the access to an IsaBoard. After an access to the window register they have the card remap
 * its upper memory, so mapped memory and register agree. Both makers get their card from isaCard,
 * so devices made from the same folder and unchanged card text act on one shared card.
 */
#include "isa_devices.h"

#include "windrv/isa_card.h"

#include <cstring>

namespace windrv {
namespace {

// The maker's card driver over the ISA card.
class IsaCardDriver : public Device {
  public:
    explicit IsaCardDriver(std::shared_ptr<IsaCard> card) : card_(std::move(card)) {}

    bool control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override {
        if (returned) *returned = 0;
        // Held for the whole request, because a Tevio device may be working on the same card from
        // another thread.
        std::lock_guard<std::mutex> g(card_->lock());
        if (code == WIN_DPR_BOARD_QUERY) return query(in, inSize, out, outSize, returned);
        if (code == WIN_DPR_CONFIG_QUERY) return config(in, inSize, out, outSize, returned);
        WinDprTransfer t{};
        if (!in || inSize != sizeof t || outSize != 0) return false;
        std::memcpy(&t, in, sizeof t);
        // The WIN_DPR_BOARD2 bit picks the board and is masked off below, so both boards share one
        // set of cases.
        IsaBoard* board = card_->board(code & WIN_DPR_BOARD2 ? 2 : 1);
        if (!board) return false;
        uint8_t* data = reinterpret_cast<uint8_t*>(uintptr_t(t.data));
        switch (code & ~WIN_DPR_BOARD2) {
        case WIN_DPR_PORT_READ:
        case WIN_DPR_PORT_WRITE:
            // A port request moves exactly one byte, and only even offsets are registers of this
            // board; the odd ones belong to its neighbour.
            if (t.count != 1 || !data || t.offset >= ISA_REGS || t.offset % 2) return false;
            if ((code & ~WIN_DPR_BOARD2) == WIN_DPR_PORT_READ)
                *data = board->read(t.offset);
            else
                board->write(t.offset, *data);
            // Done after reads too, which maps in a board file that has appeared since the last
            // access.
            if (t.offset == ISA_REG_WINDOW) card_->showInUpperMemory(*board);
            return true;
        // Any code that is not a port request ends here; boardMemory refuses those that are not
        // memory requests.
        default:
            return board->memory(code, t);
        }
    }

  private:
    bool query(const void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned) {
        WinDprBoardQuery q{};
        if (!in || !out || inSize != sizeof q || outSize != sizeof q) return false;
        std::memcpy(&q, in, sizeof q);
        // The index counts from 0 and board numbers from 1. An index of 0xFFFFFFFF wraps to board
        // 0, for which board() gives null.
        IsaBoard* board = card_->board(q.index + 1);
        if (q.index > 1 || !board) return false;
        const IsaBoardSpec& s = board->spec();
        q = WinDprBoardQuery{q.index, s.port, s.window, 16, s.interrupt, 0, 0};
        std::memcpy(out, &q, sizeof q);
        if (returned) *returned = sizeof q;
        return true;
    }

    bool config(const void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned) {
        uint32_t item = 0;
        if (!in || inSize != sizeof item || !out) return false;
        std::memcpy(&item, in, sizeof item);
        // Slave items are answered by board 2; an unknown item is looked up on board 1 and refused
        // further down.
        const bool slave =
            item == WIN_DPR_CONFIG_SLAVE_WINDOW || item == WIN_DPR_CONFIG_SLAVE_INTERRUPT;
        IsaBoard* board = card_->board(slave ? 2 : 1);
        if (!board) return false;
        if (item == WIN_DPR_CONFIG_MASTER_WINDOW || item == WIN_DPR_CONFIG_SLAVE_WINDOW) {
            if (outSize != sizeof(uint32_t)) return false;
            const uint32_t w = board->spec().window;
            std::memcpy(out, &w, sizeof w);
        } else if (item == WIN_DPR_CONFIG_MASTER_INTERRUPT ||
                   item == WIN_DPR_CONFIG_SLAVE_INTERRUPT) {
            // An interrupt is answered in a single byte, unlike the four bytes of a window
            // address.
            if (outSize != 1) return false;
            *static_cast<uint8_t*>(out) = board->spec().interrupt;
        } else {
            return false;
        }
        if (returned) *returned = outSize;
        return true;
    }

    std::shared_ptr<IsaCard> card_;
};

// The Tevio port driver: raw ports; what answers is the ISA card's boards, if any.
class Tevio : public Device {
  public:
    // `card` may be null. The device then still answers: writes succeed without effect, reads give
    // 0xFF and the address queries give zeros.
    explicit Tevio(std::shared_ptr<IsaCard> card) : card_(std::move(card)) {}

    bool control(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override {
        if (returned) *returned = 0;
        if (code == WIN_TEVIO_PORT_WRITE) {
            WinTevioPortWrite w{};
            if (!in || inSize != sizeof w || outSize != 0) return false;
            std::memcpy(&w, in, sizeof w);
            // Success even with no card, as a port write nobody answers is not an error.
            if (!card_) return true;
            std::lock_guard<std::mutex> g(card_->lock());
            unsigned reg = 0;
            // boardAtPort fills `reg` only when it finds a board, so `reg` is used only inside
            // this branch.
            if (IsaBoard* b = card_->boardAtPort(w.port, reg)) {
                b->write(reg, uint8_t(w.value));
                if (reg == ISA_REG_WINDOW) card_->showInUpperMemory(*b);
            }
            return true;
        }
        if (code == WIN_TEVIO_PORT_READ) {
            uint32_t port = 0;
            if (!in || inSize != sizeof port || !out || outSize != 1) return false;
            std::memcpy(&port, in, sizeof port);
            uint8_t v = 0xFF;
            if (card_) {
                std::lock_guard<std::mutex> g(card_->lock());
                unsigned reg = 0;
                if (IsaBoard* b = card_->boardAtPort(port, reg)) v = b->read(reg);
            }
            *static_cast<uint8_t*>(out) = v;
            if (returned) *returned = 1;
            return true;
        }
        if (code == WIN_TEVIO_BOARD_PORTS) {
            // A board that is absent or not marked as named leaves its entry 0, so the caller can
            // tell it from a real port.
            uint32_t ports[2] = {0, 0};
            if (in || inSize != 0 || !out || outSize != sizeof ports) return false;
            if (card_) {
                std::lock_guard<std::mutex> g(card_->lock());
                for (unsigned n = 1; n <= 2; ++n)
                    if (IsaBoard* b = card_->board(n); b && b->spec().named)
                        ports[n - 1] = b->spec().port;
            }
            std::memcpy(out, ports, sizeof ports);
            if (returned) *returned = sizeof ports;
            return true;
        }
        if (code == WIN_TEVIO_MEMORY_WINDOW) {
            WinDevAddr at = 0;
            if (in || inSize != 0 || !out || outSize != sizeof at) return false;
            if (card_) {
                std::lock_guard<std::mutex> g(card_->lock());
                // The first such request creates the region. The address is 0 if there is no card
                // or the mapping failed, and the request succeeds all the same.
                at = WinDevAddr(uintptr_t(card_->upperMemory()));
            }
            std::memcpy(out, &at, sizeof at);
            if (returned) *returned = sizeof at;
            return true;
        }
        return false;
    }

  private:
    std::shared_ptr<IsaCard> card_;
};

} // namespace

std::unique_ptr<Device> makeIsaCardDriver(const std::string& simDir) {
    auto card = isaCard(simDir);
    // Without a card no device is made, whereas makeTevio goes on with a null card.
    if (!card) return nullptr;
    return std::make_unique<IsaCardDriver>(std::move(card));
}

std::unique_ptr<Device> makeTevio(const std::string& simDir) {
    if (!markerExists(simDir, "Tevio")) return nullptr;
    return std::make_unique<Tevio>(isaCard(simDir));
}

} // namespace windrv
