// The reader of GBF container files (gpd_image_format.h): it finds a protocol by name, reads
// its whole GPD image, and keeps a process-wide list of the files it has read, each with the
// descriptions of its protocols (name, version, the values of the image's 32-byte block, the
// state names of its debug block), so that a protocol is read from its file once.
//
// A container comes from outside: every offset, count and size it holds (the directory, its
// entries, the names, the image size, the 32-byte block, the debug block and its state names) is
// checked against the file and the image before it is read. A file that is bad in any of them
// is a read failure (-12); a debug block whose tables are bad gives a description without state
// names. Names are read up to GBF_NAME_MAX characters; a longer one is cut (and traced
// "Warning, GPD name %s may be truncated!" each time a search reads it) and matched by what is
// left.
//
// Results: 0; -2 no memory; -12 the file cannot be opened or read, or is bad; -22 the protocol
// is not in the file; -10 a lock that cannot be made.
#pragma once
#include "legacydrv/gpd_image_format.h"

#include <cstdint>
#include <cstdio>

constexpr int16_t GBF_NO_MEMORY = -2;
constexpr int16_t GBF_FILE_ERROR = -12;
constexpr int16_t GBF_NOT_FOUND = -22;
constexpr int16_t GBF_NO_LOCK = -10;

// The description of one protocol of a file. Kept in the lists (valid until GbfFreeAll).
struct GbfProtocol {
    const char* path;            // the file entry's copy of the path
    char name[GBF_NAME_MAX + 1]; // as found in the file (cut to GBF_NAME_MAX)
    uint32_t blockOffset;        // file offset of the image's 32-byte block
    uint32_t value;              // the header's u32 at GPD_VALUE
    uint32_t version;            // major x 65,536 + minor x 256 + patch; 0 without a text
    uint32_t blockWord;          // the block's u32 at 0
    uint16_t blockValue1;        // the block's u16 at 16
    uint16_t blockValue2;        // the block's u16 at 18
    uint32_t blockLength;        // the block's u32 at 4: the description block's length
    uint32_t imageOffset;        // file offset of the image
    uint32_t imageSize;          // the header's size
    uint32_t formatVersion;      // the header's format version
    char** stateNames;           // filled on request; a name the file lacks is empty
    uint32_t stateCount;
    GbfProtocol* next;
};

// Loads (or finds in the lists) the description of protocol `name` (null or empty: the first
// protocol of the file) of the file `path`; with `loadNames` set and a format version of 376 or
// more, also its state names. `*protocol` points into the lists. The file is read only when the
// lists do not hold the description; a description whose load fails is dropped again.
int16_t TLLoadGbf(const char* name, const GbfProtocol** protocol, const char* path,
                  uint16_t loadNames);

// Reads the whole image of protocol `name` (null or empty: the first) into memory the caller
// frees with OSFree; `*size` gets its size (the header's, at least GPD_HEADER_BYTES).
int16_t GbfReadImage(uint8_t** image, uint32_t* size, const char* name, const char* path);
// The same with the name compared as it stands (case matters, and it must end where the file's
// does), as the protocol load of a remote slave finds its image.
int16_t GbfReadImageExact(uint8_t** image, uint32_t* size, const char* name, const char* path);

// Searches the open file for protocol `name` (in: the wanted name or empty; out, when it was
// empty: the name found), reads its image header into `header` and, when given, its directory
// entry into `entry`; 0 with the file positioned at the image.
int16_t GbfFindProtocol(FILE* file, char name[GBF_NAME_MAX + 1], uint8_t header[GPD_HEADER_BYTES],
                        uint8_t entry[GBF_ENTRY_BYTES]);

// The state names of the most recently described protocol of the file (pointers into the
// lists); -22 when the file is not in the lists.
int16_t GbfStateNames(const char* path, char* const** names, uint32_t* count);

// Frees both lists (making the lock first when there is none).
void GbfFreeAll();
// The lock of the lists (recursive); made on first use. Create gives 0.
int16_t GbfCreateLock();
void GbfEnterLock();
void GbfLeaveLock();
void GbfDeleteLock();

// For tests: every file the reader opens is opened through this (null: fopen "rb").
using GbfOpenFn = FILE* (*)(const char* path);
void GbfSetOpenHook(GbfOpenFn open);
