/*
 * Carries the bridge's calls into the loaded D-PDU library through the table in Binding(), and
 * answers a few requests without the library. Link creation, IOCTLs and the IOCTL id look-up run
 * under FaultGuarded, which reports a fault apart from the return code. Three pieces of state
 * outlive a call: the argument order that worked for link creation, the addresses of items the
 * bridge allocated, and the ComParam ids the library refused. The item set decides who frees an
 * item, so bridge items must be released through SafeDestroyItem.
 */
#include "pdu_calls.h"

#include "bridge_log.h"
#include "bridge_settings.h"
#include "device_state.h"
#include "fault_guard.h"
#include "ignition_state.h"
#include "lasting.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_set>

namespace ptb {

namespace {

constexpr uint32_t kUndefHandle = PDU_HANDLE_UNDEF;

// Addresses of the live items made by NewBridgeItem. Membership is the only mark that tells them
// from the library's items, which have the same type.
struct ItemSet {
    std::mutex lock;
    std::unordered_set<const void*> items;
};
ItemSet& BridgeItemSet() {
    static Lasting<ItemSet> s;
    return s.get();
}

// ComParam ids the library has refused, kept so that ReadComParamItem can answer without asking
// again.
struct IdCache {
    std::mutex lock;
    std::unordered_set<uint32_t> ids;
};
IdCache& UnsupportedComParamCache() {
    static Lasting<IdCache> c;
    return c.get();
}

std::string ThreadId() {
    std::ostringstream s;
    s << std::this_thread::get_id();
    return s.str();
}

std::string PointerText(const void* p) {
    return std::to_string(reinterpret_cast<uintptr_t>(p));
}

// Either switch is enough to let the bridge's ignition state replace a successful library answer
// in SafeIoCtl.
bool IgnitionOverrideOn() {
    const BridgeSettings& s = Settings();
    return s.Ignition.EnableOverride || s.Bench.BenchEnabled;
}

using CreateFn = decltype(&::PDUCreateComLogicalLink);

// The library is called with the places as given; the orders below choose what goes where.
uint32_t GuardedCreateComLogicalLink(CreateFn fn, uint32_t hMod, void* first, uintptr_t second,
                                     void* third, void* fourth, uint32_t* exceptionCode) {
    // Places 2/3 and 5/6 carry pointers or ids depending on the order being tried, so the
    // entry is called through a type wide enough for either.
    using Raw = T_PDU_ERROR (*)(UNUM32, void*, uintptr_t, void*, void*, void*);
    // A null fn selects the table entry; its Reachable check has to come first, as in CreateCLL.
    Raw raw = reinterpret_cast<Raw>(
        reinterpret_cast<void (*)()>(fn ? fn : Binding().pdu.PDUCreateComLogicalLink));
    return FaultGuarded([&] { return uint32_t(raw(hMod, first, second, nullptr, third, fourth)); },
                        exceptionCode);
}

// Order 1, the default, passes rsc, rid, null, hCll, flag after hMod. Order 2 swaps the first
// pair, order 3 the last pair, order 4 both: with rid 7, order 4 passes 7, rsc, null, flag, hCll.
// Place 4 stays null throughout.
uint32_t CallInOrder(int order, uint32_t hMod, PDU_RSC_DATA* rsc, uint32_t rid, uint32_t* hCll,
                     PDU_FLAG_DATA* flag, uint32_t* exc) {
    void* r = rsc;
    const uintptr_t id = rid;
    switch (order) {
    case 2:
        return GuardedCreateComLogicalLink(nullptr, hMod, reinterpret_cast<void*>(id),
                                           reinterpret_cast<uintptr_t>(r), hCll, flag, exc);
    case 3:
        return GuardedCreateComLogicalLink(nullptr, hMod, r, id, flag, hCll, exc);
    case 4:
        return GuardedCreateComLogicalLink(nullptr, hMod, reinterpret_cast<void*>(id),
                                           reinterpret_cast<uintptr_t>(r), flag, hCll, exc);
    default:
        return GuardedCreateComLogicalLink(nullptr, hMod, r, id, hCll, flag, exc);
    }
}

} // namespace

std::string FormatHex(uint32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", value);
    return buf;
}

// Both blocks come from calloc because SafeDestroyItem releases them with free. The item is
// entered in the set before the caller sees it; without that entry its release would go to the
// library, which never allocated it.
PDU_DATA_ITEM* NewBridgeItem(uint32_t itemType, uint32_t value) {
    auto* item = static_cast<PDU_DATA_ITEM*>(std::calloc(1, sizeof(PDU_DATA_ITEM)));
    auto* word = static_cast<uint32_t*>(std::calloc(1, sizeof(uint32_t)));
    // free accepts null, so this also covers the case where just one of the two allocations
    // failed.
    if (!item || !word) {
        std::free(item);
        std::free(word);
        return nullptr;
    }
    *word = value;
    item->ItemType = T_PDU_IT(itemType);
    item->pData = word;
    ItemSet& set = BridgeItemSet();
    std::lock_guard<std::mutex> g(set.lock);
    set.items.insert(item);
    return item;
}

uint32_t GuardedGetIoCtlId(const char* shortName, uint32_t* objectId, uint32_t* exceptionCode) {
    auto fn = Binding().pdu.PDUGetObjectId;
    return FaultGuarded(
        [&] { return uint32_t(fn(PDU_OBJT_IO_CTRL, const_cast<CHAR8*>(shortName), objectId)); },
        exceptionCode);
}

// The command goes out with kUndefHandle in place of a link, so it addresses the module. The entry
// is called without a Reachable check, which the caller makes beforehand, as SafeIoCtl does.
uint32_t GuardedIoCtl(uint32_t hMod, uint32_t commandId, PDU_DATA_ITEM* input,
                      PDU_DATA_ITEM** output, uint32_t* exceptionCode) {
    auto fn = Binding().pdu.PDUIoCtl;
    return FaultGuarded([&] { return uint32_t(fn(hMod, kUndefHandle, commandId, input, output)); },
                        exceptionCode);
}

// Tries the remembered argument order first, then order 1, then orders 2 to 4. Moving on from a
// failed order needs a fault and allowProbing; a plain error code counts as the library's real
// answer and is returned. The order that succeeds is stored in the binding for later calls.
uint32_t CreateCLL(uint32_t hMod, PDU_RSC_DATA* rsc, uint32_t rid, uint32_t* hCll,
                   PDU_FLAG_DATA* callerFlag, bool allowProbing) {
    DpduBinding& b = Binding();
    if (!Reachable(b.pdu.PDUCreateComLogicalLink)) return kPduFctFailed;
    const bool closing = Device().closing.load();
    const std::string tid = ThreadId();
    WriteLog("CreateCLL: call tid=" + tid + " closing=" + (closing ? "1" : "0") +
             " rid=" + std::to_string(rid) + " pRsc=" + PointerText(rsc) +
             " pFlag=" + PointerText(callerFlag));
    if (closing) {
        WriteLog("CreateCLL: blocked (closing=1) tid=" + tid + " rid=" + std::to_string(rid) +
                 " pRsc=" + PointerText(rsc));
        return kPduFctFailed;
    }
    // The library always sees a four-byte flag: some refuse any other size.
    uint32_t flagWord = 0;
    // Copies at most four bytes and leaves the rest zero: two caller bytes 01 80 become 01 80 00
    // 00, and of six bytes the last two are dropped.
    if (callerFlag && callerFlag->pFlagData) {
        const uint32_t n = callerFlag->NumFlagBytes < 4 ? callerFlag->NumFlagBytes : 4;
        auto* bytes = reinterpret_cast<uint8_t*>(&flagWord);
        for (uint32_t i = 0; i < n; ++i)
            bytes[i] = callerFlag->pFlagData[i];
    }
    PDU_FLAG_DATA flag{4, reinterpret_cast<UNUM8*>(&flagWord)};
    // One of the two is enough to name the resource; only the lack of both is refused.
    if (rid == 0 && rsc == nullptr) {
        WriteLog("CreateCLL: invalid params (rid=0,pRsc=null) tid=" + tid);
        return kPduInvalidParameters;
    }
    uint32_t exc = 0;
    const int known = b.createCllArgOrder.load();
    if (known != 0 && hCll != nullptr) {
        const uint32_t r = CallInOrder(known, hMod, rsc, rid, hCll, &flag, &exc);
        if (r == 0) return 0;
        // Past this point the remembered order has faulted, so it is forgotten and the search
        // starts again.
        if (exc == 0 || !allowProbing) return r;
        b.createCllArgOrder.exchange(0);
    }
    const uint32_t first = CallInOrder(1, hMod, rsc, rid, hCll, &flag, &exc);
    if (first == 0) {
        b.createCllArgOrder.exchange(1);
        return 0;
    }
    const BridgeSettings& s = Settings();
    const bool pdk =
        s.Backend.Type != BridgeVariant::Brio && s.Backend.Type != BridgeVariant::TRX4410;
    if (!pdk || !allowProbing || exc == 0 || hCll == nullptr) return first;
    // Here any non-zero result, fault or plain error, leads to the next order. If none succeeds,
    // the caller gets the result of order 1, not that of the last attempt.
    for (int order = 2; order <= 4; ++order) {
        uint32_t e = 0;
        if (CallInOrder(order, hMod, rsc, rid, hCll, &flag, &e) == 0) {
            b.createCllArgOrder.exchange(order);
            return 0;
        }
    }
    return first;
}

uint32_t SafeDestroyComLogicalLink(uint32_t hMod, uint32_t hCll) {
    auto fn = Binding().pdu.PDUDestroyComLogicalLink;
    if (!Reachable(fn)) return kPduFctFailed;
    return fn(hMod, hCll);
}

uint32_t SafeDestroyItem(void* item) {
    if (!item) return 0;
    ItemSet& set = BridgeItemSet();
    {
        std::lock_guard<std::mutex> g(set.lock);
        auto it = set.items.find(item);
        if (it != set.items.end()) {
            // The entry goes before the memory does: the allocator may hand the same address out
            // again, and a stale entry would then claim an item of the library.
            set.items.erase(it);
            auto* own = static_cast<PDU_DATA_ITEM*>(item);
            std::free(own->pData);
            std::free(own);
            return 0;
        }
    }
    auto fn = Binding().pdu.PDUDestroyItem;
    if (!Reachable(fn)) return kPduFctFailed;
    return fn(static_cast<PDU_ITEM*>(item));
}

uint32_t SafeIoCtl(uint32_t hMod, uint32_t /*hCll*/, uint32_t cmd, PDU_DATA_ITEM* input,
                   PDU_DATA_ITEM** output) {
    if (!Reachable(Binding().pdu.PDUIoCtl)) return kPduFctFailed;
    // Answered with a 32-bit zero item and no library call, though the library must still be
    // loaded.
    if (cmd == kIoCtlFixedAnswer) {
        if (!output) return kPduInvalidParameters;
        PDU_DATA_ITEM* item = NewBridgeItem(PDU_IT_IO_UNUM32, 0);
        if (!item) return kPduFctFailed;
        *output = item;
        return 0;
    }
    // Returning here also guarantees that output is non-null in the ignition branches below.
    if (cmd == kIoCtlIgnitionSense && !output) return 0;
    uint32_t exc = 0;
    const uint32_t r = GuardedIoCtl(hMod, cmd, input, output, &exc);
    // substr(2) drops the prefix FormatHex adds, as the text already has one. The link is logged
    // as a constant because GuardedIoCtl never passes the caller's hCll.
    if (exc != 0)
        WriteLog("PDUIoCtl exception=0x" + FormatHex(exc).substr(2) +
                 " hMod=" + std::to_string(hMod) + " hCLL=4294967295 cmdId=" + std::to_string(cmd) +
                 " pInput=" + PointerText(input));
    if (cmd != kIoCtlIgnitionSense) return r;
    // These three refusals become a success carrying the bridge's ignition state, 1 or 0. Other
    // errors reach the caller unchanged.
    if (r == kPduIdNotSupported || r == kPduFctFailed || r == kPduInvalidParameters) {
        if (IgnitionOverrideOn()) ReadIgnitionState();
        PDU_DATA_ITEM* item =
            NewBridgeItem(PDU_IT_IO_UNUM32, Settings().Ignition.IgnitionState ? 1 : 0);
        if (!item) return r;
        *output = item;
        return 0;
    }
    // The library's item is overwritten in place and stays the library's, so SafeDestroyItem still
    // hands it back there.
    if (r == 0 && *output && IgnitionOverrideOn()) {
        ReadIgnitionState();
        const uint32_t state = Settings().Ignition.IgnitionState ? 1 : 0;
        // Only into data that exists: a library may answer with an item without any.
        if (void* data = (*output)->pData) {
            // The write follows the item type: four bytes for PDU_IT_IO_UNUM32, otherwise one, so
            // that a smaller buffer is not overrun.
            if ((*output)->ItemType == PDU_IT_IO_UNUM32)
                *static_cast<uint32_t*>(data) = state;
            else
                *static_cast<uint8_t*>(data) = uint8_t(state);
        }
        return 0;
    }
    return r;
}

namespace {

// Calls the library directly, since parameter items come from PDUGetComParam and are never in the
// bridge's set.
void DestroyParamItem(PDU_PARAM_ITEM* item) {
    auto fn = Binding().pdu.PDUDestroyItem;
    if (item && Reachable(fn)) fn(reinterpret_cast<PDU_ITEM*>(item));
}

// The read both ComParam calls start with: the object id (unknown and refused ids answer 0x63
// without a call), then the library's current item.
uint32_t ReadComParamItem(uint32_t hMod, uint32_t hCll, const char* name, PDU_PARAM_ITEM*& item) {
    item = nullptr;
    const PduEntryPoints& t = Binding().pdu;
    if (!Reachable(t.PDUGetObjectId)) return kPduFctFailed;
    uint32_t id = 0;
    const uint32_t r = t.PDUGetObjectId(PDU_OBJT_COMPARAM, const_cast<CHAR8*>(name), &id);
    if (r != 0) return r;
    if (id == PDU_HANDLE_UNDEF || id == PDU_ID_UNDEF) return kPduComParamNotSupported;
    IdCache& cache = UnsupportedComParamCache();
    {
        std::lock_guard<std::mutex> g(cache.lock);
        if (cache.ids.count(id)) return kPduComParamNotSupported;
    }
    if (!Reachable(t.PDUGetComParam)) return kPduFctFailed;
    const uint32_t g = t.PDUGetComParam(hMod, hCll, id, &item);
    if (g != 0) {
        // Only these two codes are remembered; after any other failure the next call asks the
        // library again. The key is the id alone, so the refusal holds for every link.
        if (g == kPduComParamNotSupported || g == kPduInvalidParameters) {
            std::lock_guard<std::mutex> l(cache.lock);
            cache.ids.insert(id);
        }
        DestroyParamItem(item); // a refused read keeps nothing
        item = nullptr;
    }
    return g;
}

} // namespace

// Changes the value inside the item just read and sends that item back, so its other fields return
// as the library filled them. Signed parameters take the same bits: 0xffffffff arrives as -1.
uint32_t SetComParamByName(uint32_t hMod, uint32_t hCll, const char* name, uint32_t value) {
    PDU_PARAM_ITEM* item = nullptr;
    if (const uint32_t r = ReadComParamItem(hMod, hCll, name, item); r != 0) return r;
    // The word goes only into data that exists and is 32 bits wide.
    uint32_t result = kPduInvalidParameters;
    const PduEntryPoints& t = Binding().pdu;
    if (item && item->pComParamData &&
        (item->ComParamDataType == PDU_PT_UNUM32 || item->ComParamDataType == PDU_PT_SNUM32)) {
        *static_cast<uint32_t*>(item->pComParamData) = value;
        result = Reachable(t.PDUSetComParam) ? uint32_t(t.PDUSetComParam(hMod, hCll, item))
                                             : kPduFctFailed;
    }
    DestroyParamItem(item);
    return result;
}

// On failure value keeps what the caller had in it; an item without data gives
// kPduInvalidParameters.
uint32_t GetComParamByName(uint32_t hMod, uint32_t hCll, const char* name, uint32_t& value) {
    PDU_PARAM_ITEM* item = nullptr;
    if (const uint32_t r = ReadComParamItem(hMod, hCll, name, item); r != 0) return r;
    uint32_t result = kPduInvalidParameters;
    if (item && item->pComParamData) {
        value = *static_cast<const uint32_t*>(item->pComParamData);
        result = 0;
    }
    DestroyParamItem(item);
    return result;
}

void ForgetRefusedComParams() {
    IdCache& cache = UnsupportedComParamCache();
    std::lock_guard<std::mutex> g(cache.lock);
    cache.ids.clear();
}

} // namespace ptb
