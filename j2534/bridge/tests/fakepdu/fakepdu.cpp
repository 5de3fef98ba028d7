// A D-PDU API library for the bridge's tests: modules, results and object ids are scripted,
// every call is journalled, and chosen calls fault for real.
#include "fakepdu_control.h"

#include "pduapi/pdu_api.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

// A real access fault for the bridge's fault guard; held in a volatile so the compiler sees no
// constant out-of-bounds store.
static volatile uintptr_t g_faultAddress = 16;

namespace {

// One module the library reports. The strings are duplicated into each list PDUGetModuleIds hands
// out, so destroying a list does not touch this entry.
struct Module {
    uint32_t hMod;
    std::string name, info;
    uint32_t status;
};

// An event waiting for PDUGetEventItem. The type decides which fields count: data for a result, a
// and b for an error's code and extra value, a alone for a status.
struct Event {
    uint32_t type;
    std::vector<uint8_t> data;
    uint32_t a = 0, b = 0;
};

// All the script and the record of one loaded library. The control functions fill it, the PDU
// functions use it up and add to the journal, and it lasts from test to test as long as the file
// stays loaded, which is why fake_reset exists.
struct State {
    std::recursive_mutex lock;
    std::vector<Module> modules;
    // Results by function name, each used once and in the order they were pushed.
    std::map<std::string, std::deque<uint32_t>> scripted;
    // What a function returns once its scripted results are used up; without an entry that is 0.
    std::map<std::string, uint32_t> defaults;
    std::map<std::string, uint32_t> objectIds;
    // Kind of fault by function name. It is not used up: the function faults at each call until
    // the entry changes or the fake is reset.
    std::map<std::string, int> faults;
    // 0 is the standard argument order of PDUCreateComLogicalLink; 3 and 4 swap the fifth and
    // sixth places.
    int createOrder = 0;
    uint32_t comParamType = PDU_PT_UNUM32;
    bool comParamData = true;
    // Item type PDUIoCtl hands out; 0 means it succeeds without an output item.
    uint32_t ioType = 0;
    bool ioData = true;
    uint32_t ioValue = 0;
    // Result by parameter id, so that one parameter can be refused while the others are taken.
    std::map<uint32_t, uint32_t> comParamRefusals;
    // Below 0 PDUGetResourceIds succeeds without an item; 0 gives an item with an empty list,
    // which is a different case for the caller.
    int resourceModules = -1;
    uint32_t resourceId = 0;
    // One queue for the whole library: PDUGetEventItem does not look at the link it is asked for.
    std::deque<Event> events;
    std::vector<std::string> journal;
    // Owns the characters fake_journal returns, which must outlive that call.
    std::string journalText;
    // Items handed out and not yet destroyed, by address. Only the outer item is entered, not the
    // buffers it points to.
    std::set<void*> live;
    uint32_t nextCll = 100;
    // PDURegisterEventCallback takes link callbacks only when the test says so.
    bool takesCallbacks = false;
    // Holds at most one callback for a link; registering again replaces it.
    std::map<uint32_t, CALLBACKFNC> callbacks; // by link handle
};

// Destroyed when the library is unloaded: nothing of it outlives the file.
State& S() {
    static State s;
    return s;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// Takes no lock itself: the caller holds it, so that an entry and the state change it belongs to
// stay together.
void Note(const std::string& line) {
    S().journal.push_back(line);
}

// Numbers are journalled in decimal, so a primitive type of 0x8004 reads 32772.
std::string Num(uint64_t v) {
    return std::to_string(v);
}

// The fault must reach the guard as the processor raises it, not as a sanitizer report.
__attribute__((no_sanitize("undefined"))) void DivideByZero() {
    // Both read at run time, so a real division is made.
    volatile int num = 7, zero = 0;
    // The quotient goes into a volatile too, so that the division cannot be dropped as unused.
    volatile int x = num / zero;
    (void)x;
}

// Called with no lock held and no object alive: a fault leaves nothing behind.
void MaybeFault(const char* fn) {
    int kind = 0;
    {
        // Released at the end of this block, before the fault is raised: a processor fault may
        // skip the unlocking, and later calls from other threads would then hang.
        Lock g(S().lock);
        auto it = S().faults.find(fn);
        if (it != S().faults.end()) kind = it->second;
    }
    switch (kind) {
    case 1:
        *reinterpret_cast<volatile int*>(g_faultAddress) = 1;
        break;
    case 2:
        // Leaves the library as a C++ exception, unlike the other kinds, which the processor
        // raises.
        throw std::runtime_error("fake failure");
    case 3:
        // Does not return, so no break is needed.
        __builtin_trap();
    case 4:
        DivideByZero();
        break;
    default:
        break;
    }
}

// Scripted results first, then the default, then 0. After one push of 0x50 the next call returns
// 0x50 and the one after it 0 again. The caller holds the lock, and each call takes at most one
// entry.
uint32_t Result(const char* fn) {
    State& s = S();
    auto& q = s.scripted[fn];
    if (!q.empty()) {
        const uint32_t r = q.front();
        q.pop_front();
        return r;
    }
    auto d = s.defaults.find(fn);
    return d == s.defaults.end() ? 0 : d->second;
}

// Enters an item in the live set; PDUDestroyItem refuses whatever is not there. The caller holds
// the lock.
template <class T> T* Track(T* p) {
    S().live.insert(p);
    return p;
}

// Zeroed memory, so a field that is not filled in reads as 0 or null. It has to be released with
// std::free, as PDUDestroyItem does.
void* Alloc(size_t n) {
    return std::calloc(1, n);
}

// Makes parameter lines of the journal readable by name. If two names share an id, the first in
// alphabetical order is given; an id no test has set gives "?".
std::string NameOfId(uint32_t id) {
    for (const auto& [name, value] : S().objectIds)
        if (value == id) return name;
    return "?";
}

// Text for the journal: bus 1, protocol 2 and pins 6 and 14 of types 3 and 4 give " rsc 1 2
// 6:3,14:4". No pins give a dash, no resource data gives nothing at all.
std::string RscText(const PDU_RSC_DATA* rsc) {
    if (!rsc) return "";
    std::string t = " rsc " + Num(rsc->BusTypeId) + " " + Num(rsc->ProtocolId) + " ";
    for (uint32_t i = 0; i < rsc->NumPinData && rsc->pDLCPinData; ++i)
        t += (i ? "," : "") + Num(rsc->pDLCPinData[i].DLCPinNumber) + ":" +
             Num(rsc->pDLCPinData[i].DLCPinTypeId);
    if (rsc->NumPinData == 0) t += "-";
    return t;
}

// Queues the event and, as a library does, calls the callbacks of the links.
void PushEvent(Event e) {
    std::vector<std::pair<uint32_t, CALLBACKFNC>> callbacks;
    {
        Lock g(S().lock);
        // Queued before any callback runs, so a reader woken by one finds the event.
        S().events.push_back(std::move(e));
        // A copy, so the calls below run without the lock: a callback may wait for a thread that
        // is itself inside the library.
        callbacks.assign(S().callbacks.begin(), S().callbacks.end());
    }
    // Events carry no link, so the callback of each registered link is called, with that link's
    // handle.
    for (const auto& [hCll, fn] : callbacks)
        fn(PDU_EVT_DATA_AVAILABLE, 0, hCll, nullptr, nullptr);
}

} // namespace

extern "C" {

// Brings back the values a freshly loaded library has, link handles from 100 included. The live
// set is left alone: items still out can be destroyed later, and a leak still shows in the count.
void fake_reset() {
    State& s = S();
    Lock g(s.lock);
    s.modules.clear();
    s.scripted.clear();
    s.defaults.clear();
    s.objectIds.clear();
    s.faults.clear();
    s.createOrder = 0;
    s.comParamType = PDU_PT_UNUM32;
    s.comParamData = true;
    s.ioType = 0;
    s.ioData = true;
    s.ioValue = 0;
    s.comParamRefusals.clear();
    s.nextCll = 100;
    s.resourceModules = -1;
    s.resourceId = 0;
    s.events.clear();
    s.journal.clear();
    s.takesCallbacks = false;
    s.callbacks.clear();
}
// Pushing several times scripts several calls: the first push answers the next call of f.
void fake_push_result(const char* f, uint32_t r) {
    Lock g(S().lock);
    S().scripted[f].push_back(r);
}
void fake_set_default(const char* f, uint32_t r) {
    Lock g(S().lock);
    S().defaults[f] = r;
}
// Null strings are stored as empty ones, which a std::string needs.
void fake_add_module(uint32_t hMod, const char* name, const char* info, uint32_t status) {
    Lock g(S().lock);
    S().modules.push_back({hMod, name ? name : "", info ? info : "", status});
}
void fake_set_object_id(const char* n, uint32_t id) {
    Lock g(S().lock);
    S().objectIds[n] = id;
}
// Kind 1 writes to a bad address, 2 throws, 3 traps, 4 divides by zero; another value, such as 0,
// switches the fault off. Only functions that call MaybeFault react.
void fake_set_fault(const char* f, int kind) {
    Lock g(S().lock);
    S().faults[f] = kind;
}
void fake_set_create_order(int order) {
    S().createOrder = order;
}
// Without data the item comes with a null data pointer, the case a reader has to check for.
void fake_set_comparam_item(uint32_t type, int withData) {
    S().comParamType = type;
    S().comParamData = withData != 0;
}
// Type 0 makes PDUIoCtl hand out no item; a type with withData 0 gives an item whose data pointer
// is null.
void fake_set_ioctl_output(uint32_t type, int withData, uint32_t value) {
    S().ioType = type;
    S().ioData = withData != 0;
    S().ioValue = value;
}
// A result of 0 lifts the refusal again.
void fake_refuse_comparam(uint32_t id, uint32_t result) {
    Lock g(S().lock);
    S().comParamRefusals[id] = result;
}
// A negative count means no item at all. The id goes to the first module only, and 0 leaves that
// one without ids as well.
void fake_set_resource_list(int numModules, uint32_t id) {
    Lock g(S().lock);
    S().resourceModules = numModules;
    S().resourceId = id;
}
// The bytes are copied, so the caller's buffer may go once this returns.
void fake_push_event_result(const uint8_t* data, uint32_t size) {
    PushEvent({PDU_IT_RESULT, std::vector<uint8_t>(data, data + size)});
}
void fake_push_event_error(uint32_t code, uint32_t extra) {
    PushEvent({PDU_IT_ERROR, {}, code, extra});
}
void fake_push_event_status(uint32_t status) {
    PushEvent({PDU_IT_STATUS, {}, status});
}
// Only decides whether registrations are accepted from now on; callbacks already registered stay
// and are still called.
void fake_take_callbacks(int on) {
    Lock g(S().lock);
    S().takesCallbacks = on != 0;
}
// The pointer is good until the next call, which rebuilds the text, so callers copy it at once.
const char* fake_journal() {
    State& s = S();
    Lock g(s.lock);
    s.journalText.clear();
    for (const auto& l : s.journal)
        s.journalText += l + "\n";
    return s.journalText.c_str();
}
int fake_count(const char* f) {
    Lock g(S().lock);
    // The space keeps a function whose name merely begins with f from being counted. A call
    // journalled without arguments has no space and is matched as a whole line below.
    const std::string prefix = std::string(f) + " ";
    int n = 0;
    for (const auto& l : S().journal)
        if (l == f || l.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}
int fake_live_items() {
    Lock g(S().lock);
    return int(S().live.size());
}

// A call that faults leaves no journal line, as the fault comes first. The quotes tell an empty
// option from none, which reads null.
T_PDU_ERROR PDUConstruct(CHAR8* option, void*) {
    MaybeFault("PDUConstruct");
    Lock g(S().lock);
    Note(std::string("PDUConstruct ") + (option ? "'" + std::string(option) + "'" : "null"));
    return T_PDU_ERROR(Result("PDUConstruct"));
}

#ifndef FAKEPDU_NO_DESTRUCT
// A build with FAKEPDU_NO_DESTRUCT leaves this export out and so stands for a library that lacks
// it.
T_PDU_ERROR PDUDestruct(void) {
    Lock g(S().lock);
    Note("PDUDestruct");
    return T_PDU_ERROR(Result("PDUDestruct"));
}
#endif

T_PDU_ERROR PDUModuleConnect(UNUM32 hMod) {
    MaybeFault("PDUModuleConnect");
    Lock g(S().lock);
    Note("PDUModuleConnect " + Num(hMod));
    return T_PDU_ERROR(Result("PDUModuleConnect"));
}

T_PDU_ERROR PDUModuleDisconnect(UNUM32 hMod) {
    Lock g(S().lock);
    Note("PDUModuleDisconnect " + Num(hMod));
    return T_PDU_ERROR(Result("PDUModuleDisconnect"));
}

// The list is built and handed out even when the scripted result is an error, so a caller may have
// an item to destroy after a failure too.
T_PDU_ERROR PDUGetModuleIds(PDU_MODULE_ITEM** out) {
    MaybeFault("PDUGetModuleIds");
    State& s = S();
    Lock g(s.lock);
    Note("PDUGetModuleIds");
    if (!out) return PDU_ERR_INVALID_PARAMETERS;
    const uint32_t r = Result("PDUGetModuleIds");
    auto* item = Track(static_cast<PDU_MODULE_ITEM*>(Alloc(sizeof(PDU_MODULE_ITEM))));
    item->ItemType = PDU_IT_MODULE_ID;
    item->NumEntries = uint32_t(s.modules.size());
    // One entry more than needed, so the size is never 0 and an empty list still has a valid
    // pointer.
    item->pModuleData =
        static_cast<PDU_MODULE_DATA*>(Alloc(sizeof(PDU_MODULE_DATA) * (s.modules.size() + 1)));
    for (size_t i = 0; i < s.modules.size(); ++i) {
        PDU_MODULE_DATA& d = item->pModuleData[i];
        d.hMod = s.modules[i].hMod;
        // Copies of their own, because PDUDestroyItem frees them with the list.
        d.pVendorModuleName = strdup(s.modules[i].name.c_str());
        d.pVendorAdditionalInfo = strdup(s.modules[i].info.c_str());
        d.ModuleStatus = T_PDU_STATUS(s.modules[i].status);
    }
    *out = item;
    return T_PDU_ERROR(r);
}

// An unknown name is not an error of the call: the id becomes PDU_ID_UNDEF and the result is still
// the scripted one, 0 by default. The caller has to check the id.
T_PDU_ERROR PDUGetObjectId(T_PDU_OBJT type, CHAR8* name, UNUM32* id) {
    MaybeFault("PDUGetObjectId");
    State& s = S();
    Lock g(s.lock);
    Note("PDUGetObjectId " + Num(type) + " " + (name ? name : ""));
    // Returns before Result, so a scripted result is kept for the next valid call.
    if (!name || !id) return PDU_ERR_INVALID_PARAMETERS;
    auto it = s.objectIds.find(name);
    *id = it == s.objectIds.end() ? PDU_ID_UNDEF : it->second;
    return T_PDU_ERROR(Result("PDUGetObjectId"));
}

T_PDU_ERROR PDUIoCtl(UNUM32 hMod, UNUM32 hCll, UNUM32 cmd, PDU_DATA_ITEM* in, PDU_DATA_ITEM** out) {
    MaybeFault("PDUIoCtl");
    State& s = S();
    Lock g(s.lock);
    std::string line = "PDUIoCtl " + Num(hMod) + " " + Num(hCll) + " " + Num(cmd);
    if (in) {
        line += " " + Num(in->ItemType);
        // Only input types whose layout is known here are read; 0x1801 holds two numbers, and the
        // second is added below. For any other type the journal shows just the type.
        if (in->pData && (in->ItemType == PDU_IT_IO_UNUM32 || in->ItemType == 0x1801))
            line += " " + Num(static_cast<uint32_t*>(in->pData)[0]);
        if (in->pData && in->ItemType == 0x1801)
            line += " " + Num(static_cast<uint32_t*>(in->pData)[1]);
        if (in->pData && in->ItemType == PDU_IT_IO_VEHICLE_ID_REQUEST) {
            auto* v = static_cast<PDU_IO_VEHICLE_ID_REQUEST_DATA*>(in->pData);
            line += " " + Num(v->CombinationMode) + " " + Num(v->VehicleDiscoveryTime);
        }
    }
    Note(line);
    // Cleared first, so that a failed call or one without output leaves null and no stale pointer.
    if (out) *out = nullptr;
    const uint32_t r = Result("PDUIoCtl");
    // An item is made only on success; a scripted error hands out nothing to destroy.
    if (r == 0 && out && s.ioType != 0) {
        auto* item = Track(static_cast<PDU_DATA_ITEM*>(Alloc(sizeof(PDU_DATA_ITEM))));
        item->ItemType = T_PDU_IT(s.ioType);
        if (s.ioData) {
            auto* v = static_cast<uint32_t*>(Alloc(sizeof(uint32_t)));
            *v = s.ioValue;
            item->pData = v;
        }
        *out = item;
    }
    return T_PDU_ERROR(r);
}

T_PDU_ERROR PDUCreateComLogicalLink(UNUM32 hMod, PDU_RSC_DATA* rsc, UNUM32 rid, void*,
                                    UNUM32* phCll, PDU_FLAG_DATA* flag) {
    State& s = S();
    int order = 0;
    {
        // The call is journalled before it can fault, unlike in the other functions, so each
        // attempt with a wrong order can be seen. The lock ends with this block, as MaybeFault
        // needs.
        Lock g(s.lock);
        order = s.createOrder;
        // Only the standard order is sure to hold resource data in the second place.
        Note("PDUCreateComLogicalLink " + Num(hMod) + " " + Num(rid) +
             (order == 0 ? RscText(rsc) : ""));
    }
    MaybeFault("PDUCreateComLogicalLink");
    // A library of another order reads its places differently.
    void* p5 = phCll;
    void* p6 = flag;
    // Under orders 3 and 4 the library expects the flag data in the fifth place and the handle's
    // address in the sixth. A caller using the standard order then has its handle pointer read as
    // flag data.
    if (order == 3 || order == 4) std::swap(p5, p6);
    auto* f = static_cast<PDU_FLAG_DATA*>(p6);
    // Four flag bytes are the sign of a correct call. With a library of another order a mismatch
    // ends in an access fault; with the standard order it is refused with an error code below.
    if (order != 0 && (!f || f->NumFlagBytes != 4))
        *reinterpret_cast<volatile int*>(g_faultAddress) = 1;
    (void)rsc;
    if (!p5 || !f || f->NumFlagBytes != 4 || !f->pFlagData) return PDU_ERR_INVALID_PARAMETERS;
    Lock g(s.lock);
    const uint32_t r = Result("PDUCreateComLogicalLink");
    // The first link after a reset gets 100, the next 101. A refused call neither writes a handle
    // nor uses one up.
    if (r == 0) *static_cast<UNUM32*>(p5) = s.nextCll++;
    return T_PDU_ERROR(r);
}

T_PDU_ERROR PDUDestroyComLogicalLink(UNUM32 hMod, UNUM32 hCll) {
    Lock g(S().lock);
    Note("PDUDestroyComLogicalLink " + Num(hMod) + " " + Num(hCll));
    return T_PDU_ERROR(Result("PDUDestroyComLogicalLink"));
}

// A null function removes the link's callback and is journalled with "none" at the end.
T_PDU_ERROR PDURegisterEventCallback(UNUM32 hMod, UNUM32 hCll, CALLBACKFNC fn) {
    State& s = S();
    Lock g(s.lock);
    Note("PDURegisterEventCallback " + Num(hMod) + " " + Num(hCll) + (fn ? "" : " none"));
    // The default is to refuse, so a bridge under test has to poll unless the test asked for
    // callbacks. No scripted result is used up here.
    if (!s.takesCallbacks) return PDU_ERR_FCT_FAILED;
    if (fn)
        s.callbacks[hCll] = fn;
    else
        s.callbacks.erase(hCll);
    return T_PDU_ERROR(Result("PDURegisterEventCallback"));
}

T_PDU_ERROR PDUConnect(UNUM32 hMod, UNUM32 hCll) {
    Lock g(S().lock);
    Note("PDUConnect " + Num(hMod) + " " + Num(hCll));
    return T_PDU_ERROR(Result("PDUConnect"));
}

T_PDU_ERROR PDUDisconnect(UNUM32 hMod, UNUM32 hCll) {
    Lock g(S().lock);
    Note("PDUDisconnect " + Num(hMod) + " " + Num(hCll));
    return T_PDU_ERROR(Result("PDUDisconnect"));
}

T_PDU_ERROR PDUGetComParam(UNUM32 hMod, UNUM32 hCll, UNUM32 id, PDU_PARAM_ITEM** out) {
    State& s = S();
    Lock g(s.lock);
    Note("PDUGetComParam " + Num(hMod) + " " + Num(hCll) + " " + Num(id) + " " + NameOfId(id));
    if (!out) return PDU_ERR_INVALID_PARAMETERS;
    *out = nullptr;
    // On an error the output stays null. On success the item has the scripted type and, unless
    // switched off, a four-byte value of 0.
    const uint32_t r = Result("PDUGetComParam");
    if (r != 0) return T_PDU_ERROR(r);
    auto* item = Track(static_cast<PDU_PARAM_ITEM*>(Alloc(sizeof(PDU_PARAM_ITEM))));
    item->ItemType = PDU_IT_PARAM;
    item->ComParamId = id;
    item->ComParamDataType = s.comParamType;
    if (s.comParamData) item->pComParamData = Alloc(sizeof(uint32_t));
    *out = item;
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR PDUSetComParam(UNUM32 hMod, UNUM32 hCll, PDU_PARAM_ITEM* item) {
    Lock g(S().lock);
    std::string line = "PDUSetComParam " + Num(hMod) + " " + Num(hCll);
    if (item) line += " " + Num(item->ComParamId);
    if (item && item->pComParamData)
        line += " " + Num(*static_cast<uint32_t*>(item->pComParamData));
    if (item) line += " " + NameOfId(item->ComParamId);
    Note(line);
    // Taken even if the parameter is refused below, so each call uses up one scripted result. A
    // refusal set for the id then wins over it.
    const uint32_t r = Result("PDUSetComParam");
    if (item) {
        auto refusal = S().comParamRefusals.find(item->ComParamId);
        if (refusal != S().comParamRefusals.end() && refusal->second != 0)
            return T_PDU_ERROR(refusal->second);
    }
    return T_PDU_ERROR(r);
}

// The line shows the exact bytes, in a form tests can compare: two bytes sent without a receive
// cycle give "PDUStartComPrimitive 3 100 32772 2 rx=0 time=1000 data=10 03".
T_PDU_ERROR PDUStartComPrimitive(UNUM32 hMod, UNUM32 hCll, T_PDU_COPT type, UNUM32 size,
                                 UNUM8* data, PDU_COP_CTRL_DATA* ctrl, void*, UNUM32* hCop) {
    Lock g(S().lock);
    std::string line =
        "PDUStartComPrimitive " + Num(hMod) + " " + Num(hCll) + " " + Num(type) + " " + Num(size);
    if (ctrl) line += " rx=" + std::to_string(ctrl->NumReceiveCycles) + " time=" + Num(ctrl->Time);
    static const char* hex = "0123456789ABCDEF";
    if (data) {
        line += " data=";
        for (UNUM32 i = 0; i < size; ++i)
            line += std::string(i ? " " : "") + hex[data[i] >> 4] + hex[data[i] & 15];
    }
    Note(line);
    const uint32_t r = Result("PDUStartComPrimitive");
    // The same handle for each accepted primitive; a refused one leaves the caller's variable as
    // it was.
    if (r == 0 && hCop) *hCop = 1;
    return T_PDU_ERROR(r);
}

#ifndef FAKEPDU_NO_EVENTS
T_PDU_ERROR PDUGetEventItem(UNUM32 hMod, UNUM32 hCll, PDU_EVENT_ITEM** out) {
    State& s = S();
    Lock g(s.lock);
    Note("PDUGetEventItem " + Num(hMod) + " " + Num(hCll));
    if (!out) return PDU_ERR_INVALID_PARAMETERS;
    *out = nullptr;
    // Looked at before the queue: a scripted error is returned while the waiting events stay for
    // later calls.
    const uint32_t r = Result("PDUGetEventItem");
    if (r != 0) return T_PDU_ERROR(r);
    if (s.events.empty()) return PDU_ERR_EVENT_QUEUE_EMPTY;
    // A copy, since pop_front destroys the entry that front refers to.
    Event e = s.events.front();
    s.events.pop_front();
    auto* item = Track(static_cast<PDU_EVENT_ITEM*>(Alloc(sizeof(PDU_EVENT_ITEM))));
    item->ItemType = T_PDU_IT(e.type);
    if (e.type == PDU_IT_RESULT) {
        auto* d = static_cast<PDU_RESULT_DATA*>(Alloc(sizeof(PDU_RESULT_DATA)));
        d->NumDataBytes = uint32_t(e.data.size());
        // The extra byte keeps the allocation from having size 0 when a result has no data.
        d->pDataBytes = static_cast<UNUM8*>(Alloc(e.data.size() + 1));
        std::memcpy(d->pDataBytes, e.data.data(), e.data.size());
        item->pData = d;
    } else if (e.type == PDU_IT_ERROR) {
        auto* d = static_cast<PDU_ERROR_DATA*>(Alloc(sizeof(PDU_ERROR_DATA)));
        d->ErrorCodeId = T_PDU_ERR_EVT(e.a);
        d->ExtraErrorInfoId = e.b;
        item->pData = d;
    } else {
        // A status is one number, held in a buffer of its own so that it can be freed like the
        // other kinds.
        auto* d = static_cast<UNUM32*>(Alloc(sizeof(UNUM32)));
        *d = e.a;
        item->pData = d;
    }
    *out = item;
    return PDU_STATUS_NOERROR;
}
#endif

T_PDU_ERROR PDUGetResourceIds(UNUM32 hMod, PDU_RSC_DATA* rsc, PDU_RSC_ID_ITEM** out) {
    State& s = S();
    Lock g(s.lock);
    Note("PDUGetResourceIds " + Num(hMod) + RscText(rsc));
    if (!out) return PDU_ERR_INVALID_PARAMETERS;
    *out = nullptr;
    const uint32_t r = Result("PDUGetResourceIds");
    // With no list scripted the call returns 0 and a null item, which a caller must not take for a
    // list.
    if (r != 0 || s.resourceModules < 0) return T_PDU_ERROR(r);
    auto* item = Track(static_cast<PDU_RSC_ID_ITEM*>(Alloc(sizeof(PDU_RSC_ID_ITEM))));
    item->ItemType = PDU_IT_RSC_ID;
    item->NumModules = uint32_t(s.resourceModules);
    item->pResourceIdDataArray = static_cast<PDU_RSC_ID_ITEM_DATA*>(
        Alloc(sizeof(PDU_RSC_ID_ITEM_DATA) * (item->NumModules + 1)));
    // Each entry names the module that was asked for, so a count above 1 repeats the same handle.
    for (uint32_t i = 0; i < item->NumModules; ++i)
        item->pResourceIdDataArray[i].hMod = hMod;
    // The other entries keep a count of 0 and a null array from the zeroed memory.
    if (item->NumModules > 0 && s.resourceId != 0) {
        auto* ids = static_cast<UNUM32*>(Alloc(sizeof(UNUM32)));
        *ids = s.resourceId;
        item->pResourceIdDataArray[0].NumIds = 1;
        item->pResourceIdDataArray[0].pResourceIdArray = ids;
    }
    *out = item;
    return PDU_STATUS_NOERROR;
}

T_PDU_ERROR PDUDestroyItem(PDU_ITEM* item) {
    State& s = S();
    Lock g(s.lock);
    Note("PDUDestroyItem");
    // The address is looked up before the item is read, so an item destroyed twice or one from
    // elsewhere is refused without being touched.
    if (!item || !s.live.erase(item)) return PDU_ERR_INVALID_PARAMETERS;
    // The type tells which inner buffers exist. They go first, since their addresses are held in
    // the item.
    switch (item->ItemType) {
    case PDU_IT_MODULE_ID: {
        auto* m = reinterpret_cast<PDU_MODULE_ITEM*>(item);
        for (uint32_t i = 0; i < m->NumEntries; ++i) {
            std::free(m->pModuleData[i].pVendorModuleName);
            std::free(m->pModuleData[i].pVendorAdditionalInfo);
        }
        std::free(m->pModuleData);
        break;
    }
    case PDU_IT_PARAM:
        std::free(reinterpret_cast<PDU_PARAM_ITEM*>(item)->pComParamData);
        break;
    case PDU_IT_RSC_ID: {
        auto* r = reinterpret_cast<PDU_RSC_ID_ITEM*>(item);
        // Entries without ids hold null, which std::free accepts.
        for (uint32_t i = 0; i < r->NumModules; ++i)
            std::free(r->pResourceIdDataArray[i].pResourceIdArray);
        std::free(r->pResourceIdDataArray);
        break;
    }
    case PDU_IT_RESULT:
    case PDU_IT_ERROR:
    case PDU_IT_STATUS: {
        auto* e = reinterpret_cast<PDU_EVENT_ITEM*>(item);
        // Only a result has a second level: its byte buffer hangs on the data block freed next.
        if (item->ItemType == PDU_IT_RESULT && e->pData)
            std::free(static_cast<PDU_RESULT_DATA*>(e->pData)->pDataBytes);
        std::free(e->pData);
        break;
    }
    // The items of PDUIoCtl, whose type the test chooses freely; they have one data buffer, or
    // null if made without data.
    default:
        std::free(reinterpret_cast<PDU_DATA_ITEM*>(item)->pData);
        break;
    }
    std::free(item);
    return PDU_STATUS_NOERROR;
}

} // extern "C"
