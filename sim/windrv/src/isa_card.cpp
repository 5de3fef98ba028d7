/*
 * Simulates an ISA card with up to two boards, built from the text of a card file. Register writes
 * select the page a board shows, drive the slaves' reset lines and feed an optional crosspoint
 * chip. Memory requests go through boardMemory to the page then shown, while upperMemory offers
 * the same pages as mapped memory. After a change of the window register the caller has to run
 * showInUpperMemory, because IsaBoard::write does not remap by itself. isaCard keeps the last
 * card, so its register state outlives the devices that use it.
 */
#include "windrv/isa_card.h"

#include "board_memory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <fstream>
#include <sstream>
#include <iterator>

namespace windrv {
namespace {

constexpr const char* kCardFile = "isacard";

// Base 0 accepts decimal, 0x and leading-zero octal. The whole text must be a number: "0x240"
// gives 576, "12x" is refused and leaves `out` as it was.
bool number(const std::string& text, uint32_t& out) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (errno || end == text.c_str() || *end || v > 0xFFFFFFFFul) return false;
    out = uint32_t(v);
    return true;
}

// One line's words into the description of its board; 0 for a line that names no board.
unsigned parseLine(const std::string& line, IsaBoardSpec& spec) {
    std::istringstream words(line.substr(0, line.find('#')));
    unsigned board = 0;
    std::string word;
    while (words >> word) {
        const size_t eq = word.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        uint32_t n = 0;
        // Handled ahead of number(), which would refuse the word and skip the setting.
        if (key == "counter" && value == "stuck") {
            spec.counterStuck = true;
            continue;
        }
        if (!number(value, n)) continue;
        if (key == "board" && (n == 1 || n == 2)) board = n;
        if (key == "chip") spec.chipId = n;
        if (key == "port") spec.port = n;
        if (key == "window") spec.window = n;
        if (key == "interrupt") spec.interrupt = uint8_t(n);
        if (key == "info") spec.info = uint8_t(n);
        // The counter has three bits; 9 in the file starts it at 1.
        if (key == "counter") spec.counter = uint8_t(n & 7u);
        if (key == "named") spec.named = n != 0;
    }
    return board;
}

} // namespace

IsaBoard::IsaBoard(unsigned number, const IsaBoardSpec& spec, const std::string& simDir)
    : number_(number), spec_(spec), path_(dprsim::boardFilePath(simDir, number)),
      counter_(spec.counter) {
    if (spec.chipId) chip_ = std::make_unique<dprsim::Crosspoint>(spec.chipId);
}

// May return null, and asks again on each call until a file is found. From then on the board keeps
// that file open.
dprsim::BoardFile* IsaBoard::boardFile() {
    // The board file may come after the card (dprfw starts later): look until it is there.
    if (!file_) file_ = sharedBoard(path_);
    return file_.get();
}

uint8_t IsaBoard::read(unsigned reg) {
    ++accesses_;
    switch (reg) {
    case ISA_REG_WINDOW: {
        const bool tdo = chip_ ? chip_->tdo() : true;
        // The counter sits just above bit 0, so a count of 5 contributes 0x0A. Each read moves it
        // on by one and 7 wraps to 0, unless the card file says it is stuck. Without a chip TDO
        // reads high.
        const uint8_t v = uint8_t(counter_ << 1 | (tdo ? ISA_TDO : 0));
        if (!spec_.counterStuck) counter_ = uint8_t((counter_ + 1) & 7u);
        return v;
    }
    case ISA_REG_CONTROL:
        return spec_.info;
    default:
        return 0xFF;
    }
}

void IsaBoard::write(unsigned reg, uint8_t value) {
    ++accesses_;
    switch (reg) {
    case ISA_REG_WINDOW:
        window_ = value;
        break;
    case ISA_REG_CONTROL:
        control_ = value;
        if (dprsim::BoardFile* f = boardFile()) {
            // The old lines must be read before setReg overwrites them, since only lines that go
            // from 1 to 0 are waited for. With 3 before and 1 now, 3 & ~1 = 2, so the wait is for
            // page 2.
            const uint16_t before = f->reg(DPR_PORT_CONTROL);
            const uint16_t lines = uint16_t(value & ((1u << DPR_PAGES_MAX) - 1));
            f->setReg(DPR_PORT_CONTROL, lines);
            awaitSlaveResets(*f, uint16_t(before & ~lines));
        }
        break;
    case ISA_REG_MEASURE:
        measure_ = value;
        break;
    case ISA_REG_JTAG:
        lines_ = value;
        if (chip_) chip_->setLines(value);
        break;
    default:
        break;
    }
}

// The page the board shows at its configured window, or 0 for none. The low nibble is the page and
// both nibbles together place the window: 0x21 gives step 2 + 1 - 1 = 2 and page 1. A place other
// than spec_.window shows nothing.
unsigned IsaBoard::shownPage() const {
    const unsigned h = window_ >> 4, l = window_ & 0x0Fu;
    if (l == 0 || l > DPR_PAGES_MAX) return 0;
    const uint64_t at = ISA_WINDOW_BASE + uint64_t(ISA_WINDOW_STEP) * (h + l - 1);
    return at == spec_.window ? l : 0;
}

bool IsaBoard::memory(uint32_t code, const WinDprTransfer& t) {
    dprsim::BoardFile* f = boardFile();
    if (!f) return false;
    // shownPage() may be 0 here; the request still runs, and its semaphore part does not depend on
    // the page.
    return boardMemory(*f, shownPage(), code, t);
}

std::shared_ptr<IsaCard> IsaCard::parse(const std::string& simDir, const std::string& text) {
    auto card = std::make_shared<IsaCard>();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        IsaBoardSpec spec;
        const unsigned n = parseLine(line, spec);
        if (!n) continue;
        // A port or window of 0 counts as not given and takes the board's default. A later line
        // for the same board replaces the earlier one.
        if (!spec.port) spec.port = n == 1 ? 0x240 : 0x241;
        if (!spec.window) spec.window = n == 1 ? 0xD2000 : 0xD4000;
        card->boards_[n - 1] = std::make_unique<IsaBoard>(n, spec, simDir);
    }
    return card;
}

IsaCard::~IsaCard() {
    // One munmap covers the whole range, including the windows that were mapped over parts of it.
    if (upper_) munmap(upper_, kUpperMemoryBytes);
}

// Reserves the region on first use and returns the same address from then on, or null if the
// mapping fails. It reads 0xFF wherever no board shows a page.
uint8_t* IsaCard::upperMemory() {
    if (upper_) return upper_;
    void* p = mmap(nullptr, kUpperMemoryBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED) return nullptr;
    // Has to be set before the loop below, because showInUpperMemory does nothing while upper_ is
    // null.
    upper_ = static_cast<uint8_t*>(p);
    std::memset(upper_, 0xFF, kUpperMemoryBytes);
    for (auto& b : boards_)
        if (b) showInUpperMemory(*b);
    return upper_;
}

// Maps the board's current page over its window in place, so an address already handed out stays
// valid and simply shows the new page.
void IsaCard::showInUpperMemory(IsaBoard& board) {
    const uint32_t window = board.spec().window;
    // MAP_FIXED replaces whatever lies at its address, so only a window on a step boundary within
    // the ISA_WINDOWS slots may get that far.
    if (!upper_ || window < ISA_WINDOW_BASE || window % ISA_WINDOW_STEP ||
        (window - ISA_WINDOW_BASE) / ISA_WINDOW_STEP >= ISA_WINDOWS)
        return;
    uint8_t* at = upper_ + (window - ISA_WINDOW_BASE);
    const unsigned page = board.shownPage();
    dprsim::BoardFile* f = board.boardFile();
    // MAP_SHARED on the board's own file makes plain loads and stores in the window act on the
    // page itself. A failed mapping falls through to the 0xFF memory.
    if (page && f && f->hasPage(page) &&
        mmap(at, DPR_WINDOW_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, f->fd(),
             off_t(dprsim::pageFileOffset(page))) != MAP_FAILED)
        return;
    // No page: memory of its own that reads 0xFF.
    if (mmap(at, DPR_WINDOW_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
             -1, 0) != MAP_FAILED)
        std::memset(at, 0xFF, DPR_WINDOW_BYTES);
}

IsaBoard* IsaCard::board(unsigned number) {
    return number == 1 || number == 2 ? boards_[number - 1].get() : nullptr;
}

IsaBoard* IsaCard::boardAtPort(uint32_t port, unsigned& reg) {
    for (auto& b : boards_) {
        // The first comparison keeps the unsigned subtraction from wrapping. With boards at 0x240
        // and 0x241, port 0x243 is offset 3 of the first, which is odd, and register 2 of the
        // second.
        if (!b || port < b->spec().port || port - b->spec().port >= ISA_REGS) continue;
        const uint32_t r = port - b->spec().port;
        if (r % 2) continue; // the other board's (a slave sits at the master's port + 1)
        reg = r;
        return b.get();
    }
    return nullptr;
}

std::shared_ptr<IsaCard> isaCard() {
    const char* dir = std::getenv("VCI_SIM_DIR");
    return dir && *dir ? isaCard(dir) : nullptr;
}

std::shared_ptr<IsaCard> isaCard(const std::string& dir) {
    std::ifstream in(dir + "/" + kCardFile);
    if (!in) return nullptr;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The same folder and text is the same card, with all it holds; any change makes a new one.
    static std::mutex lock;
    static std::string lastDir, lastText;
    // This reference keeps the card alive between devices. A replaced card lives on only in the
    // devices that still hold it.
    static std::shared_ptr<IsaCard> card;
    std::lock_guard<std::mutex> g(lock);
    if (!card || dir != lastDir || text != lastText) {
        card = IsaCard::parse(dir, text);
        lastDir = dir;
        lastText = text;
    }
    return card;
}

} // namespace windrv
