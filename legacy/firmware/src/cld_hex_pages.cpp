/*
 * Reads colon-led hexadecimal records (Intel HEX) into a linked list of pages, each covering one
 * value of the upper 16 address bits. A record's checksum is verified before any of its data
 * reaches a page, and the page's bitmap marks which bytes were written. The list must be null or
 * valid on entry, because new pages are added to what it already holds. After a failure the pages
 * read so far stay in the list, so the caller releases it with CLDFreeHexPages either way.
 */
#include "legacyfw/cld_file.h"

#include "legacyfw/fw_status.h"

#include "cld_hex.h"

#include <cctype>
#include <cstdlib>

namespace {

// The next two digits of the file as a byte, or -1.
int nextByte(FILE* f) {
    char pair[2];
    for (char& c : pair) {
        const int got = std::getc(f);
        if (got == EOF) return -1;
        c = char(got);
    }
    return int(cldhex::value(pair, 2));
}

// Walks the list with `tail` on the last link, so a new page is appended in order of first use.
// The page limit matters only when a page must be added. calloc leaves the bitmap clear and `next`
// null.
CLDHexPage* pageFor(CLDHexPage** pages, uint32_t base, int* status) {
    unsigned n = 0;
    CLDHexPage** tail = pages;
    for (CLDHexPage* p = *pages; p; p = p->next, ++n) {
        if (p->base == base) return p;
        tail = &p->next;
    }
    if (n >= CLD_PAGES_MAX) {
        *status = FW_NO_MEMORY;
        return nullptr;
    }
    auto* page = static_cast<CLDHexPage*>(std::calloc(1, sizeof(CLDHexPage)));
    if (!page) {
        *status = FW_NO_MEMORY;
        return nullptr;
    }
    page->base = base;
    *tail = page;
    return page;
}

} // namespace

int CLDReadHexPagesFile(FILE* file, CLDHexPage** pages) {
    if (!pages) return FW_BAD_CONTAINER;
    if (!file) return FW_BAD_CONTAINER;
    uint32_t base = 0;
    for (;;) {
        int c = std::getc(file);
        while (c != EOF && std::isspace(c))
            c = std::getc(file);
        // A file that ends between records counts as complete, even without an end record.
        if (c == EOF) return 0;
        if (c != ':') return FW_BAD_CONTAINER;
        uint8_t head[4];
        unsigned sum = 0;
        for (uint8_t& b : head) {
            const int v = nextByte(file);
            if (v < 0) return FW_BAD_CONTAINER;
            b = uint8_t(v);
            sum += b;
        }
        const unsigned count = head[0];
        const uint32_t address = uint32_t(head[1]) << 8 | head[2];
        uint8_t data[256];
        // A count of 255 reads 256 bytes, which just fills `data`.
        for (unsigned i = 0; i <= count; ++i) { // the data and the checksum
            const int v = nextByte(file);
            if (v < 0) return FW_BAD_CONTAINER;
            data[i] = uint8_t(v);
            sum += data[i];
        }
        // The checksum brings the sum to a multiple of 256: 02 00 00 04 00 01 add up to 7, and F9
        // (249) makes 256.
        if (sum % 256 != 0) return FW_BAD_CONTAINER;
        switch (head[3]) {
        case 0: {
            const uint32_t at = base + address;
            // A record that would cross the end of its page is refused, not split, and before a
            // page is created for it.
            if ((at & 0xFFFF) + count > CLD_PAGE_SIZE) return FW_BAD_CONTAINER;
            int st = 0;
            CLDHexPage* page = pageFor(pages, at & ~uint32_t(0xFFFF), &st);
            if (!page) return st;
            for (unsigned i = 0; i < count; ++i) {
                const unsigned o = (at & 0xFFFF) + i;
                page->data[o] = data[i];
                // Offset 10 sets bit 2 of byte 1.
                page->present[o / 8] |= uint8_t(1u << (o % 8));
            }
            break;
        }
        case 1:
            return 0;
        case 2:
        case 4: {
            if (count != 2) return FW_BAD_CONTAINER;
            const uint32_t value = uint32_t(data[0]) << 8 | data[1];
            // Type 2 gives a segment and type 4 the upper half of the address: 0x1000 in type 2
            // and 0x0001 in type 4 both make base 0x10000.
            base = head[3] == 2 ? value * 16 : value << 16;
            break;
        }
        default:
            break;
        }
    }
}

int CLDReadHexPages(const char* file, CLDHexPage** pages) {
    FILE* f = file ? std::fopen(file, "rb") : nullptr;
    if (!f) return FW_BAD_CONTAINER;
    const int st = CLDReadHexPagesFile(f, pages);
    std::fclose(f);
    return st;
}

void CLDFreeHexPages(CLDHexPage** pages) {
    if (!pages) return;
    for (CLDHexPage* p = *pages; p;) {
        // The link is read before the page that holds it is freed.
        CLDHexPage* next = p->next;
        std::free(p);
        p = next;
    }
    *pages = nullptr;
}
