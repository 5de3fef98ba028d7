/*
 * Finds which loaded module contains a given address and reads a four-word version from that
 * module's ELF notes in memory, without opening its file. moduleVersionOf hands a Search to
 * dl_iterate_phdr, which calls visit for one module after another. The module whose PT_LOAD
 * segment spans the address has its PT_NOTE segments searched by versionNote. An address outside
 * the loaded modules, or a module with no matching note, gives an empty result.
 */
#include "platform/module_version.h"

#include <cstring>
#include <link.h>

namespace plat {
namespace {

constexpr char kOwner[] = "VDIAG";
constexpr uint32_t kVersionNoteType = 1;

struct Search {
    uintptr_t address = 0;
    std::optional<ModuleVersion> found;
    bool held = false;
};

size_t align4(size_t n) {
    return (n + 3) & ~size_t(3);
}

// The version note among the notes of one segment.
std::optional<ModuleVersion> versionNote(const uint8_t* at, size_t size) {
    while (size >= sizeof(ElfW(Nhdr))) {
        ElfW(Nhdr) header;
        std::memcpy(&header, at, sizeof header);
        const size_t nameRoom = align4(header.n_namesz), descRoom = align4(header.n_descsz);
        const size_t total = sizeof header + nameRoom + descRoom;
        // A note that claims more room than is left ends the walk, so neither its name nor its
        // words are read past the segment.
        if (total > size) break;
        const char* name = reinterpret_cast<const char*>(at + sizeof header);
        // n_namesz counts the closing zero, as sizeof kOwner does: 6 bytes, padded to 8, so the
        // words start 12 + 8 = 20 bytes into the note.
        if (header.n_type == kVersionNoteType && header.n_namesz == sizeof kOwner &&
            std::memcmp(name, kOwner, sizeof kOwner) == 0 && header.n_descsz >= 16) {
            uint32_t words[4];
            std::memcpy(words, at + sizeof header + nameRoom, sizeof words);
            return ModuleVersion{words[0], words[1], words[2], words[3]};
        }
        at += total;
        size -= total;
    }
    return std::nullopt;
}

int visit(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    bool holds = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !holds; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + p.p_vaddr;
        holds =
            p.p_type == PT_LOAD && search->address >= start && search->address < start + p.p_memsz;
    }
    if (!holds) return 0;
    search->held = true;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !search->found; ++i) {
        const ElfW(Phdr)& p = info->dlpi_phdr[i];
        if (p.p_type == PT_NOTE)
            search->found = versionNote(
                reinterpret_cast<const uint8_t*>(info->dlpi_addr + p.p_vaddr), p.p_memsz);
    }
    // Non-zero stops dl_iterate_phdr: the module that holds the address is found, whether or not
    // it has a version note.
    return 1;
}

} // namespace

std::optional<ModuleVersion> moduleVersionOf(const void* address) {
    Search search;
    search.address = reinterpret_cast<uintptr_t>(address);
    if (!address) return std::nullopt;
    dl_iterate_phdr(visit, &search);
    return search.found;
}

} // namespace plat
