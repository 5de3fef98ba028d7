/*
 * Maps field numbers to storage inside a Vonda_DEVICE and manages the heap memory hanging off it.
 * Some fields sit in the record itself; the others lie in a tree of netConfig, then lan and wlan,
 * then infra and adhoc under wlan. A write calls TkPrepareWrite to build the missing blocks, then
 * takes the member's address from TkTextSlot or TkNumberSlot; a read asks for the slot alone and
 * allocates nothing. The range tests, slot switches and release walk repeat one field layout, so
 * they must change together.
 */
#include "tkapi/device_record.h"

#include <cstdlib>
#include <cstring>

namespace tk {
namespace {

bool inRange(int32_t v, int32_t lo, int32_t hi) {
    return v >= lo && v <= hi;
}

// True for fields stored in or below netConfig. It has to cover all of needsLan and needsWlan plus
// 14 to 17, because TkPrepareWrite stops early when this is false. Field 47 is left out since it
// sits in the record itself.
bool needsNetConfig(int32_t f) {
    return inRange(f, 14, 35) || inRange(f, 40, 46) || f == 48;
}
bool needsLan(int32_t f) {
    return inRange(f, 18, 23) || f == 48;
}
bool needsWlan(int32_t f) {
    return inRange(f, 24, 35) || inRange(f, 40, 46);
}

template <class T> T* zeroed() {
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// The entry array of an entry field's block: its count and pointer; null when the block is
// absent or the field has no entries.
struct EntryBlock {
    int32_t* count = nullptr;
    Vonda_ADDRESS** entries = nullptr;
};

// Gives the addresses of the count and the array pointer, not their values, so that TkPrepareWrite
// can fill in a missing array. Paired fields such as 22 and 23 share one array: the first is the
// address, the second the mask.
EntryBlock entryBlockOf(Vonda_DEVICE* d, int32_t f) {
    Vonda_NETCONFIG* net = d->netConfig;
    if (!net) return {};
    if (f == 22 || f == 23) {
        if (!net->lan) return {};
        return {&net->lan->addressCount, &net->lan->addresses};
    }
    if (!net->wlan) return {};
    if (f == 32 || f == 33) {
        if (!net->wlan->infra) return {};
        return {&net->wlan->infra->addressCount, &net->wlan->infra->addresses};
    }
    if (f == 43 || f == 44) {
        if (!net->wlan->adhoc) return {};
        return {&net->wlan->adhoc->addressCount, &net->wlan->adhoc->addresses};
    }
    return {};
}

void releaseEntries(int32_t& count, Vonda_ADDRESS*& entries) {
    if (entries) {
        // The library makes every array with exactly one entry, whatever the count says.
        TkFreeRecordText(entries[0].address);
        TkFreeRecordText(entries[0].mask);
        std::free(entries);
    }
    entries = nullptr;
    count = 0;
}

} // namespace

// Fields 9, 10, 20, 22, 23, 28, 32, 33, 43 and 44 pass both this test and TkIsNumberField. They
// are stored as text and converted when used as numbers.
bool TkIsTextField(int32_t f) {
    return inRange(f, 9, 17) || f == 19 || f == 20 || f == 22 || f == 23 || f == 25 || f == 26 ||
           inRange(f, 28, 35) || inRange(f, 40, 46);
}

bool TkIsNumberField(int32_t f) {
    return inRange(f, 1, 10) || f == 18 || inRange(f, 20, 24) || f == 27 || f == 28 || f == 32 ||
           f == 33 || f == 43 || f == 44 || f == 47 || f == 48;
}

bool TkIsAddressField(int32_t f) {
    return f == 20 || f == 28 || TkIsEntryField(f);
}

bool TkIsEntryField(int32_t f) {
    return f == 22 || f == 23 || f == 32 || f == 33 || f == 43 || f == 44;
}

// Creates the blocks on the way to the field and leaves the value for the caller to set. If a
// later allocation fails, blocks already built stay attached, so TkReleaseDeviceTree can still
// free them. A number that names no field, such as 36, passes here; the caller's type test refuses
// it.
int32_t TkPrepareWrite(Vonda_DEVICE* d, int32_t f, int32_t index) {
    if (!d || d->version != VONDA_DEVICE_VERSION) return VONDA_ERR_ACCESS_VIOLATION;
    if (TkIsEntryField(f) && index != 0) return VONDA_ERR_ACCESS_VIOLATION;
    if (!needsNetConfig(f)) return VONDA_OK;
    if (!d->netConfig && !(d->netConfig = zeroed<Vonda_NETCONFIG>()))
        return VONDA_ERR_BUFFER_TOO_SMALL;
    Vonda_NETCONFIG* net = d->netConfig;
    if (needsLan(f) && !net->lan && !(net->lan = zeroed<Vonda_LANCONFIG>()))
        return VONDA_ERR_BUFFER_TOO_SMALL;
    if (needsWlan(f)) {
        if (!net->wlan) {
            if (!(net->wlan = zeroed<Vonda_WLANCONFIG>())) return VONDA_ERR_BUFFER_TOO_SMALL;
            net->wlan->flags = VONDA_WLAN_FLAGS_NEW;
            net->wlan->infra = zeroed<Vonda_WLANINFRA>();
            net->wlan->adhoc = zeroed<Vonda_WLANADHOC>();
        }
        // Tested for an existing block as well as a new one: entryBlockOf returns null pointers
        // when the block it needs is missing, and the entry step below dereferences them
        // unchecked.
        if (!net->wlan->infra || !net->wlan->adhoc) return VONDA_ERR_BUFFER_TOO_SMALL;
    }
    if (TkIsEntryField(f)) {
        EntryBlock block = entryBlockOf(d, f);
        if (!*block.entries) {
            if (!(*block.entries = zeroed<Vonda_ADDRESS>())) return VONDA_ERR_BUFFER_TOO_SMALL;
            *block.count = 1;
        }
    }
    return VONDA_OK;
}

// Null means the field is not text, its block is absent or the entry cannot be reached; a slot
// that holds null means the place exists but has no text. readNumber relies on that difference for
// addresses. index is ignored except for entry fields.
char** TkTextSlot(Vonda_DEVICE* d, int32_t f, int32_t index) {
    if (!d || !TkIsTextField(f)) return nullptr;
    switch (f) {
    case 9:
        return &d->logicalNumber;
    case 10:
        return &d->serialNumber;
    case 11:
        return &d->connectedTester;
    case 12:
        return &d->connectedApplication;
    case 13:
        return &d->pairingName;
    default:
        break;
    }
    Vonda_NETCONFIG* net = d->netConfig;
    if (!net) return nullptr;
    if (TkIsEntryField(f)) {
        EntryBlock block = entryBlockOf(d, f);
        // Arrays hold one entry: a larger count cannot reach past it.
        if (!block.entries || !*block.entries || index != 0 || *block.count < 1) return nullptr;
        Vonda_ADDRESS& entry = (*block.entries)[index];
        return (f == 22 || f == 32 || f == 43) ? &entry.address : &entry.mask;
    }
    switch (f) {
    case 14:
        return &net->text1;
    case 15:
        return &net->text2;
    case 16:
        return &net->text3;
    case 17:
        return &net->text4;
    case 19:
        return net->lan ? &net->lan->mac : nullptr;
    case 20:
        return net->lan ? &net->lan->gateway : nullptr;
    default:
        break;
    }
    Vonda_WLANCONFIG* wlan = net->wlan;
    if (!wlan) return nullptr;
    if (f == 25) return &wlan->mac;
    if (f == 26) return &wlan->region;
    if (inRange(f, 28, 35)) {
        Vonda_WLANINFRA* infra = wlan->infra;
        if (!infra) return nullptr;
        switch (f) {
        case 28:
            return &infra->gateway;
        case 29:
            return &infra->ssid;
        case 30:
            return &infra->encoding;
        case 31:
            return &infra->key;
        case 34:
            return &infra->text1;
        // This is field 35: 32 and 33 are entry fields and have returned earlier. The last default
        // below is field 46 for the same reason.
        default:
            return &infra->text2;
        }
    }
    Vonda_WLANADHOC* adhoc = wlan->adhoc;
    if (!adhoc) return nullptr;
    switch (f) {
    case 40:
        return &adhoc->ssid;
    case 41:
        return &adhoc->encoding;
    case 42:
        return &adhoc->key;
    case 45:
        return &adhoc->text1;
    default:
        return &adhoc->text2;
    }
}

// Covers integer members only. Number fields kept as text, such as 9 and 20, yield null here, so
// readNumber and VondadevicePutValue deal with those first.
int32_t* TkNumberSlot(Vonda_DEVICE* d, int32_t f) {
    if (!d) return nullptr;
    switch (f) {
    case 1:
        return &d->flags;
    case 2:
        return &d->partType;
    case 3:
        return &d->boardCode;
    case 4:
        return &d->hwVersion;
    case 5:
        return &d->workingState;
    case 6:
        return &d->configState;
    case 7:
        return &d->accessMedium;
    case 8:
        return &d->lastUsed;
    case 47:
        return &d->updateState;
    default:
        break;
    }
    Vonda_NETCONFIG* net = d->netConfig;
    if (!net) return nullptr;
    switch (f) {
    case 18:
        return net->lan ? &net->lan->reserved : nullptr;
    case 21:
        return net->lan ? &net->lan->dhcp : nullptr;
    case 48:
        return net->lan ? &net->lan->autoConfig : nullptr;
    case 24:
        return net->wlan ? &net->wlan->flags : nullptr;
    case 27:
        return net->wlan && net->wlan->infra ? &net->wlan->infra->dhcp : nullptr;
    default:
        return nullptr;
    }
}

// Null comes back both for a null text and for a failed allocation; TkReplaceRecordText tells them
// apart by looking at its argument.
char* TkRecordText(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

void TkFreeRecordText(char*& text) {
    std::free(text);
    text = nullptr;
}

// The old text is freed before the copy is made, so a failed allocation returns false with the
// slot null and the previous value gone.
bool TkReplaceRecordText(char** slot, const char* text) {
    TkFreeRecordText(*slot);
    *slot = TkRecordText(text);
    return !text || *slot;
}

// Frees children before the block that points to them. The caller must have checked d and its
// version, as neither is tested here. The record's own memory and integers stay, and its freed
// pointers become null, so a second call finds nothing to free.
void TkReleaseDeviceTree(Vonda_DEVICE* d) {
    TkFreeRecordText(d->logicalNumber);
    TkFreeRecordText(d->serialNumber);
    TkFreeRecordText(d->connectedTester);
    TkFreeRecordText(d->connectedApplication);
    TkFreeRecordText(d->pairingName);
    Vonda_NETCONFIG* net = d->netConfig;
    if (!net) return;
    TkFreeRecordText(net->text1);
    TkFreeRecordText(net->text2);
    TkFreeRecordText(net->text3);
    TkFreeRecordText(net->text4);
    if (Vonda_LANCONFIG* lan = net->lan) {
        TkFreeRecordText(lan->gateway);
        TkFreeRecordText(lan->mac);
        releaseEntries(lan->addressCount, lan->addresses);
        std::free(lan);
    }
    if (Vonda_WLANCONFIG* wlan = net->wlan) {
        TkFreeRecordText(wlan->mac);
        TkFreeRecordText(wlan->region);
        if (Vonda_WLANINFRA* infra = wlan->infra) {
            TkFreeRecordText(infra->gateway);
            TkFreeRecordText(infra->ssid);
            TkFreeRecordText(infra->encoding);
            TkFreeRecordText(infra->key);
            TkFreeRecordText(infra->text1);
            TkFreeRecordText(infra->text2);
            releaseEntries(infra->addressCount, infra->addresses);
            std::free(infra);
        }
        if (Vonda_WLANADHOC* adhoc = wlan->adhoc) {
            TkFreeRecordText(adhoc->ssid);
            TkFreeRecordText(adhoc->encoding);
            TkFreeRecordText(adhoc->key);
            TkFreeRecordText(adhoc->text1);
            TkFreeRecordText(adhoc->text2);
            releaseEntries(adhoc->addressCount, adhoc->addresses);
            std::free(adhoc);
        }
        std::free(wlan);
    }
    std::free(net);
    d->netConfig = nullptr;
}

} // namespace tk
