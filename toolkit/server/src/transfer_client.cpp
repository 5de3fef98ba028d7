/*
 * Converts device data between IDeviceData objects, whose texts are BSTRs, and plain records whose
 * texts are heap char pointers, and copies and frees those records. VCIStruct and VCIStructEx go
 * through shared templates that name the members, while Vonda_DEVICE is handled mostly by field
 * number. Record arrays are null-terminated pointer lists, and creation, counting and release all
 * rely on that terminator. The char** overloads of CreateString free whatever a slot already
 * holds, so a VCI or SoftwareInfo record must be zeroed or hold valid texts before CreateStruct
 * fills it.
 */
#include "tkserver/transfer_client.h"

#include "tkapi/device_record.h"
#include "tkcommon/c_string.h"
#include "tkcommon/tk_trace.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace tk {
namespace {

// The transfer's own debug level.
constexpr int kTraceTransfer = 26;
// Work buffer of the record reads: 1024 bytes, texts below 1023 characters.
constexpr int32_t kTextBuffer = 1024;

using TextGetter = int32_t (IDeviceData::*)(TextOut);
using TextPutter = int32_t (IDeviceData::*)(TextIn);

// The BSTR from the getter belongs to this function, which frees it after the narrow copy is made.
// Starting text at null means that a getter which fails without setting it gives an empty text in
// the slot. The secret flag only keeps the text out of the trace; it is stored like the others.
void takeText(IDeviceData* d, TextGetter get, char** slot, bool secret = false) {
    plat::BSTR text = nullptr;
    (d->*get)(&text);
    CTransferClient::CreateString(slot, text, secret);
    plat::sysFreeString(text);
}

// T is deduced from the getter, so one helper serves several integer widths. The getter's result
// code is dropped: if it fails and leaves value alone, the field becomes 0.
template <class T> int32_t takeNumber(IDeviceData* d, int32_t (IDeviceData::*get)(T*)) {
    T value = 0;
    (d->*get)(&value);
    // A 16-bit -1 arrives as -1 here, not as 65535.
    return int32_t(value); // sign-extended for the shorts
}

// A text slot can be null when its allocation failed, and %s must not be given a null pointer.
const char* shown(const char* text) {
    return text ? text : "";
}

// CreateString for Vonda_DEVICE asks this before tracing a stored text. A further field whose text
// must stay out of the trace has to be added here.
bool secretField(int32_t field) {
    return field == Vonda_DEV_INFRA_KEY || field == Vonda_DEV_ADHOC_KEY;
}

// The parts VCIStruct and VCIStructEx share under the same names.
template <class R> void fillShared(IDeviceData* d, R* r) {
    // Each takeText frees the pointer already in its slot, so r must be zeroed, as createArray
    // does with calloc, or filled by an earlier call.
    takeText(d, &IDeviceData::GetLogicalName, &r->logicalName);
    r->usedAccessMedia = takeNumber(d, &IDeviceData::GetUsedAccessMedia);
    takeText(d, &IDeviceData::GetSerialNumber, &r->serialNumber);
    r->workingState = takeNumber(d, &IDeviceData::GetWorkingState);
    r->configState = takeNumber(d, &IDeviceData::GetConfigState);
    r->partType = takeNumber(d, &IDeviceData::GetPartType);
    takeText(d, &IDeviceData::GetConnectedPodTester, &r->connectedPodTester);
    takeText(d, &IDeviceData::GetConnectedApplication, &r->connectedApplication);
    r->lastUsed = takeNumber(d, &IDeviceData::GetLastUsed);
    auto& infra = r->wlan.infra;
    infra.DHCP = takeNumber(d, &IDeviceData::GetWlanInfraDhcp);
    takeText(d, &IDeviceData::GetWlanInfraIpAddress, &infra.Address.ipAdress);
    takeText(d, &IDeviceData::GetWlanInfraSubnetMask, &infra.Address.subnetMask);
    // The device data has a single WLAN MAC address. The infra and adhoc parts each get their own
    // copy, because releaseTexts frees both pointers separately.
    takeText(d, &IDeviceData::GetWlanMacAddress, &infra.Address.macAddress);
    takeText(d, &IDeviceData::GetWlanInfraSsid, &infra.SSID);
    takeText(d, &IDeviceData::GetWlanInfraEncoding, &infra.encoding);
    // Both keys and the user password are passed as secret, so CreateString traces their address
    // but not their content.
    takeText(d, &IDeviceData::GetWlanInfraKey, &infra.key, true);
    takeText(d, &IDeviceData::GetWlanInfraUserRadius, &infra.user.RADIUS);
    takeText(d, &IDeviceData::GetWlanInfraUserName, &infra.user.username);
    takeText(d, &IDeviceData::GetWlanInfraUserPassword, &infra.user.password, true);
    auto& adhoc = r->wlan.adhoc;
    takeText(d, &IDeviceData::GetWlanAdhocIpAddress, &adhoc.Address.ipAdress);
    takeText(d, &IDeviceData::GetWlanAdhocSubnetMask, &adhoc.Address.subnetMask);
    takeText(d, &IDeviceData::GetWlanMacAddress, &adhoc.Address.macAddress);
    takeText(d, &IDeviceData::GetWlanAdhocSsid, &adhoc.SSID);
    takeText(d, &IDeviceData::GetWlanAdhocEncoding, &adhoc.encoding);
    takeText(d, &IDeviceData::GetWlanAdhocKey, &adhoc.key, true);
    r->lan.DHCP = takeNumber(d, &IDeviceData::GetLanDhcp);
    takeText(d, &IDeviceData::GetLanIpAddress, &r->lan.Address.ipAdress);
    takeText(d, &IDeviceData::GetLanSubnetMask, &r->lan.Address.subnetMask);
    takeText(d, &IDeviceData::GetLanMacAddress, &r->lan.Address.macAddress);
    takeText(d, &IDeviceData::GetLanGateway, &r->lan.gateway);
}

// False only means that a pointer was null. A failing getter is not reported, since takeText and
// takeNumber drop the result codes.
template <class R> bool createRecord(IDeviceData* d, R* r, const char* type) {
    if (!d || !r) return false;
    TkTrace(kTraceTransfer, "CTransferClient::CreateStruct %s %p", type, static_cast<void*>(r));
    fillShared(d, r);
    // With if constexpr this branch is not instantiated for VCIStruct, so that type does not need
    // these members.
    if constexpr (std::is_same_v<R, VCIStructEx>) {
        r->flags = takeNumber(d, &IDeviceData::GetFlags);
        r->wlan.flags = takeNumber(d, &IDeviceData::GetWlanFlags);
        takeText(d, &IDeviceData::GetWlanRegion, &r->wlan.region);
    }
    TkTrace(kTraceTransfer, "CTransferClient::CreateStruct %s %s %s/%s", shown(r->logicalName),
            shown(r->serialNumber), shown(r->lan.Address.ipAdress),
            shown(r->lan.Address.subnetMask));
    return true;
}

// Takes the pointer by reference so that the owner's slot becomes null; a second call then frees
// null, which does nothing. The text must come from the malloc family.
void freeText(char*& text) {
    std::free(text);
    text = nullptr;
}

// Frees the texts of one record but not the record itself. The list has to name every text the
// record owns, because the memset at the end wipes the pointers and a text left out could no
// longer be freed. A new shared text member therefore needs an entry here as well as in
// fillShared, copyRecord and fillBack.
template <class R> void releaseTexts(R* r) {
    for (char** t : {&r->logicalName,
                     &r->serialNumber,
                     &r->connectedPodTester,
                     &r->connectedApplication,
                     &r->lan.Address.ipAdress,
                     &r->lan.Address.subnetMask,
                     &r->lan.Address.macAddress,
                     &r->lan.gateway,
                     &r->wlan.infra.Address.ipAdress,
                     &r->wlan.infra.Address.subnetMask,
                     &r->wlan.infra.Address.macAddress,
                     &r->wlan.infra.SSID,
                     &r->wlan.infra.encoding,
                     &r->wlan.infra.key,
                     &r->wlan.infra.user.RADIUS,
                     &r->wlan.infra.user.username,
                     &r->wlan.infra.user.password,
                     &r->wlan.adhoc.Address.ipAdress,
                     &r->wlan.adhoc.Address.subnetMask,
                     &r->wlan.adhoc.Address.macAddress,
                     &r->wlan.adhoc.SSID,
                     &r->wlan.adhoc.encoding,
                     &r->wlan.adhoc.key})
        freeText(*t);
    if constexpr (std::is_same_v<R, VCIStructEx>) freeText(r->wlan.region);
    // Clearing the numbers too leaves a record that CreateStruct can fill again.
    std::memset(static_cast<void*>(r), 0, sizeof *r);
}

// Frees the texts of each record before the record, then the pointer array, and sets the caller's
// pointer to null. The walk ends at the first null entry, so an array must be filled without gaps
// or the records behind the gap are not reached.
template <class R> void releaseArray(R**& array) {
    if (!array) return;
    for (R** p = array; *p; ++p) {
        releaseTexts(*p);
        std::free(*p);
        *p = nullptr;
    }
    std::free(array);
    array = nullptr;
}

// Overload resolution prefers this function to the template for Vonda_DEVICE, whose content is
// cleared by VondadeviceClear and not by a list of members. The clear has to come first because it
// works on the record that is freed next.
void releaseArray(Vonda_DEVICE**& array) {
    if (!array) return;
    for (Vonda_DEVICE** p = array; *p; ++p) {
        VondadeviceClear(*p);
        std::free(*p);
        *p = nullptr;
    }
    std::free(array);
    array = nullptr;
}

// SoftwareInfo does not have the members that releaseTexts names, so its two texts are freed here.
void releaseArray(SoftwareInfo**& array) {
    if (!array) return;
    for (SoftwareInfo** p = array; *p; ++p) {
        freeText((*p)->name);
        freeText((*p)->version);
        std::memset(*p, 0, sizeof **p);
        std::free(*p);
        *p = nullptr;
    }
    std::free(array);
    array = nullptr;
}

// Counts up to the first null pointer, and a null list counts as 0. For a, b, null, c the result
// is 2, so c is not converted.
template <class Data> int32_t countEntries(Data* const* data) {
    int32_t n = 0;
    if (data)
        while (data[n])
            ++n;
    return n;
}

// Builds a null-terminated array of records from a null-terminated list and returns how many were
// made. The old array in *out is released first, so *out must be null or come from an earlier
// call; an uninitialised pointer would be walked and freed. An empty or null list leaves *out null
// and returns 0. The softwareList flag affects only the tracing.
template <class R, class Data>
int32_t createArray(Data* const* data, R*** out, const char* type, bool softwareList) {
    TkTrace(kTraceTransfer, "CTransferClient::CreateStruct (%s ** %p, %s *** %p)",
            softwareList ? "IInformationData" : "IDeviceData", static_cast<const void*>(data), type,
            static_cast<void*>(out));
    if (!out) {
        if (!softwareList)
            TkTrace(kTraceTransfer, "CTransferClient::CreateStruct %s *** %p returns %d", type,
                    static_cast<void*>(out), 0);
        return 0;
    }
    TkTrace(kTraceTransfer, "CTransferClient::CreateStruct %s *** (try delete)", type);
    releaseArray(*out);
    TkTrace(kTraceTransfer, "CTransferClient::CreateStruct %s *** (after delete)", type);
    const int32_t count = countEntries(data);
    int32_t made = 0;
    // The array gets one zeroed slot more than there are entries, which serves as the terminator:
    // 3 entries give 4 pointers, and the last stays null.
    if (count > 0) {
        *out = static_cast<R**>(std::calloc(size_t(count) + 1, sizeof(R*)));
        if (*out) {
            TkTrace(kTraceTransfer, "CTransferClient::CreateStruct %s *** (allocated %ld)", type,
                    long(count));
            for (int32_t i = 0; i < count; ++i) {
                R* record = static_cast<R*>(std::calloc(1, sizeof(R)));
                // Stopping here still leaves a terminated array. If the third of 5 records cannot
                // be allocated, made is 2 and slots 2 to 5 are null.
                if (!record) break;
                // calloc leaves the version at 0, so it is set before CreateStruct runs
                // VondadeviceInit on the record and writes its fields.
                if constexpr (std::is_same_v<R, Vonda_DEVICE>) record->version = 2;
                // The types of data[i] and record select the overload. Its result can be ignored,
                // because these overloads return false only for null pointers and both are known
                // to be set here.
                CTransferClient::CreateStruct(data[i], record);
                (*out)[made++] = record;
            }
        }
    }
    TkTrace(kTraceTransfer, "CTransferClient::CreateStruct %s *** %p returns %d", type,
            static_cast<void*>(out), int(made));
    return made;
}

// Makes a deep copy in which each text is duplicated, so the two records can be released
// independently. The destination is overwritten without freeing, so texts it still owns must be
// released with DeleteStruct beforehand. Source and destination must be different records, since
// the destination is zeroed before the source is read.
template <class R> void copyRecord(const R* s, R* d, const char* type) {
    if (!s || !d) return;
    TkTrace(kTraceTransfer, "CTransferClient::CopyStruct %s %p -> %p", type,
            static_cast<const void*>(s), static_cast<void*>(d));
    // CreateString frees a slot that is not null, so the slots must be null before the texts are
    // copied. This also allows the destination to be uninitialised memory.
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->usedAccessMedia = s->usedAccessMedia;
    d->workingState = s->workingState;
    d->configState = s->configState;
    d->partType = s->partType;
    d->lastUsed = s->lastUsed;
    d->wlan.infra.DHCP = s->wlan.infra.DHCP;
    d->lan.DHCP = s->lan.DHCP;
    // The table holds the addresses of the slots, not the texts, so CreateString can write each
    // new pointer straight into the destination. The third column marks the texts that stay out of
    // the trace.
    const struct {
        char* const* from;
        char** to;
        bool secret;
    } texts[] = {{&s->logicalName, &d->logicalName, false},
                 {&s->serialNumber, &d->serialNumber, false},
                 {&s->connectedPodTester, &d->connectedPodTester, false},
                 {&s->connectedApplication, &d->connectedApplication, false},
                 {&s->lan.Address.ipAdress, &d->lan.Address.ipAdress, false},
                 {&s->lan.Address.subnetMask, &d->lan.Address.subnetMask, false},
                 {&s->lan.Address.macAddress, &d->lan.Address.macAddress, false},
                 {&s->lan.gateway, &d->lan.gateway, false},
                 {&s->wlan.infra.Address.ipAdress, &d->wlan.infra.Address.ipAdress, false},
                 {&s->wlan.infra.Address.subnetMask, &d->wlan.infra.Address.subnetMask, false},
                 {&s->wlan.infra.Address.macAddress, &d->wlan.infra.Address.macAddress, false},
                 {&s->wlan.infra.SSID, &d->wlan.infra.SSID, false},
                 {&s->wlan.infra.encoding, &d->wlan.infra.encoding, false},
                 {&s->wlan.infra.key, &d->wlan.infra.key, true},
                 {&s->wlan.infra.user.RADIUS, &d->wlan.infra.user.RADIUS, false},
                 {&s->wlan.infra.user.username, &d->wlan.infra.user.username, false},
                 {&s->wlan.infra.user.password, &d->wlan.infra.user.password, true},
                 {&s->wlan.adhoc.Address.ipAdress, &d->wlan.adhoc.Address.ipAdress, false},
                 {&s->wlan.adhoc.Address.subnetMask, &d->wlan.adhoc.Address.subnetMask, false},
                 {&s->wlan.adhoc.Address.macAddress, &d->wlan.adhoc.Address.macAddress, false},
                 {&s->wlan.adhoc.SSID, &d->wlan.adhoc.SSID, false},
                 {&s->wlan.adhoc.encoding, &d->wlan.adhoc.encoding, false},
                 {&s->wlan.adhoc.key, &d->wlan.adhoc.key, true}};
    // A null source text becomes an empty text in the copy, because CreateString replaces null
    // with an empty string.
    for (const auto& t : texts)
        CTransferClient::CreateString(t.to, *t.from, t.secret);
    if constexpr (std::is_same_v<R, VCIStructEx>) {
        d->flags = s->flags;
        d->wlan.flags = s->wlan.flags;
        CTransferClient::CreateString(&d->wlan.region, s->wlan.region);
    }
}

// Counterpart of createRecord: writes the record into the device data through its setters. The
// setters' results are dropped, so true only says that both pointers were given.
template <class R> bool fillBack(const R* r, IDeviceData* d) {
    if (!d || !r) return false;
    // A null member reaches the setter as a null BSTR, because AnsiToBstr passes null through.
    auto text = [d](TextPutter put, const char* value) { (d->*put)(AnsiToBstr(value)); };
    text(&IDeviceData::PutLogicalName, r->logicalName);
    // The record's number is cut to 16 bits for this setter and the others with the same cast.
    // Values from -32768 to 32767 survive the round trip, while 40000 would turn into -25536.
    d->PutUsedAccessMedia(int16_t(r->usedAccessMedia));
    text(&IDeviceData::PutSerialNumber, r->serialNumber);
    d->PutWorkingState(int16_t(r->workingState));
    d->PutConfigState(int16_t(r->configState));
    d->PutPartType(int16_t(r->partType));
    text(&IDeviceData::PutConnectedPodTester, r->connectedPodTester);
    text(&IDeviceData::PutConnectedApplication, r->connectedApplication);
    d->PutLastUsed(r->lastUsed);
    const auto& infra = r->wlan.infra;
    d->PutWlanInfraDhcp(int16_t(infra.DHCP));
    text(&IDeviceData::PutWlanInfraIpAddress, infra.Address.ipAdress);
    text(&IDeviceData::PutWlanInfraSubnetMask, infra.Address.subnetMask);
    // The single WLAN MAC address is taken from the infra part. A change made only to the adhoc
    // copy is not written back.
    text(&IDeviceData::PutWlanMacAddress, infra.Address.macAddress);
    text(&IDeviceData::PutWlanInfraSsid, infra.SSID);
    text(&IDeviceData::PutWlanInfraEncoding, infra.encoding);
    text(&IDeviceData::PutWlanInfraKey, infra.key);
    const auto& adhoc = r->wlan.adhoc;
    text(&IDeviceData::PutWlanAdhocIpAddress, adhoc.Address.ipAdress);
    text(&IDeviceData::PutWlanAdhocSubnetMask, adhoc.Address.subnetMask);
    text(&IDeviceData::PutWlanAdhocSsid, adhoc.SSID);
    text(&IDeviceData::PutWlanAdhocEncoding, adhoc.encoding);
    text(&IDeviceData::PutWlanAdhocKey, adhoc.key);
    d->PutLanDhcp(int16_t(r->lan.DHCP));
    text(&IDeviceData::PutLanIpAddress, r->lan.Address.ipAdress);
    text(&IDeviceData::PutLanSubnetMask, r->lan.Address.subnetMask);
    text(&IDeviceData::PutLanMacAddress, r->lan.Address.macAddress);
    text(&IDeviceData::PutLanGateway, r->lan.gateway);
    if constexpr (std::is_same_v<R, VCIStructEx>) {
        d->PutFlags(uint32_t(r->flags));
        d->PutWlanFlags(uint32_t(r->wlan.flags));
        text(&IDeviceData::PutWlanRegion, r->wlan.region);
    }
    return true;
}

} // namespace

// Null gives null without an allocation, which keeps a missing text distinct from an empty one.
// Other texts are widened through C_String into a newly allocated BSTR.
plat::BSTR AnsiToBstr(const char* text) {
    if (!text) return nullptr;
    return C_String(text).AllocSysString();
}

bool CTransferClient::CreateStruct(IDeviceData* data, VCIStruct* record) {
    return createRecord(data, record, "VCIStruct");
}

bool CTransferClient::CreateStruct(IDeviceData* data, VCIStructEx* record) {
    return createRecord(data, record, "VCIStructEx");
}

// Fills name from the first text and version from the second. Both slots must be null or hold heap
// texts, since CreateString frees what it finds there.
bool CTransferClient::CreateStruct(IInformationData* data, SoftwareInfo* record) {
    if (!data || !record) return false;
    // The information object hands out its own strings: they stay with it.
    plat::BSTR text = nullptr;
    data->GetText1(&text);
    CreateString(&record->name, text);
    // Without this reset, a second getter that fails without setting text would leave the first
    // text in place, and it would be stored as the version.
    text = nullptr;
    data->GetText2(&text);
    CreateString(&record->version, text);
    return true;
}

// The record is initialised before data is checked, so a call with null data returns false but
// still leaves an initialised record. Failures of single fields are not reported.
bool CTransferClient::CreateStruct(IDeviceData* data, Vonda_DEVICE* record) {
    if (!record) return false;
    VondadeviceInit(record);
    if (!data) return false;
    TkTrace(kTraceTransfer, "CTransferClient::CreateStruct Vonda_DEVICE %p",
            static_cast<void*>(record));
    // Pairs field numbers with values; the getters run while the table is being built, before the
    // first value is stored. FillDeviceData uses the same numbering, so a changed field number
    // must be changed there too.
    const struct {
        int32_t field;
        int32_t value;
    } numbers[] = {{1, takeNumber(data, &IDeviceData::GetFlags)},
                   {2, takeNumber(data, &IDeviceData::GetPartType)},
                   {3, takeNumber(data, &IDeviceData::GetBoardCode)},
                   {4, takeNumber(data, &IDeviceData::GetHwVersion)},
                   {5, takeNumber(data, &IDeviceData::GetWorkingState)},
                   {6, takeNumber(data, &IDeviceData::GetConfigState)},
                   {7, takeNumber(data, &IDeviceData::GetUsedAccessMedia)},
                   {8, takeNumber(data, &IDeviceData::GetLastUsed)},
                   {47, takeNumber(data, &IDeviceData::GetUpdateState)},
                   {18, takeNumber(data, &IDeviceData::GetLanReserved)},
                   {21, takeNumber(data, &IDeviceData::GetLanDhcp)},
                   {48, takeNumber(data, &IDeviceData::GetLanAuto)},
                   {24, takeNumber(data, &IDeviceData::GetWlanFlags)},
                   {27, takeNumber(data, &IDeviceData::GetWlanInfraDhcp)}};
    for (const auto& n : numbers)
        VondadevicePutValue(record, n.field, 0, n.value);
    // Each field listed here must also be in the accepted ranges of the CreateString overload for
    // Vonda_DEVICE, or its text is refused and the field is not written.
    const struct {
        int32_t field;
        TextGetter get;
    } texts[] = {{9, &IDeviceData::GetLogicalName},
                 {10, &IDeviceData::GetSerialNumber},
                 {11, &IDeviceData::GetConnectedPodTester},
                 {12, &IDeviceData::GetConnectedApplication},
                 {13, &IDeviceData::GetPairingName},
                 {22, &IDeviceData::GetLanIpAddress},
                 {23, &IDeviceData::GetLanSubnetMask},
                 {19, &IDeviceData::GetLanMacAddress},
                 {20, &IDeviceData::GetLanGateway},
                 {26, &IDeviceData::GetWlanRegion},
                 {25, &IDeviceData::GetWlanMacAddress},
                 {32, &IDeviceData::GetWlanInfraIpAddress},
                 {33, &IDeviceData::GetWlanInfraSubnetMask},
                 {28, &IDeviceData::GetWlanInfraGateway},
                 {29, &IDeviceData::GetWlanInfraSsid},
                 {30, &IDeviceData::GetWlanInfraEncoding},
                 {31, &IDeviceData::GetWlanInfraKey},
                 {43, &IDeviceData::GetWlanAdhocIpAddress},
                 {44, &IDeviceData::GetWlanAdhocSubnetMask},
                 {40, &IDeviceData::GetWlanAdhocSsid},
                 {41, &IDeviceData::GetWlanAdhocEncoding},
                 {42, &IDeviceData::GetWlanAdhocKey},
                 {14, &IDeviceData::GetText1},
                 {15, &IDeviceData::GetText2},
                 {16, &IDeviceData::GetText3},
                 {17, &IDeviceData::GetText4}};
    for (const auto& t : texts) {
        plat::BSTR text = nullptr;
        (data->*t.get)(&text);
        // Passing true for release makes CreateString free the BSTR on success and on each error
        // path, so it must not be freed again here. The ignored result means that one refused
        // field does not stop the rest.
        CreateString(record, t.field, 0, &text, true);
    }
    TkTrace(kTraceTransfer, "CTransferClient::CreateStruct %s %s", shown(record->logicalNumber),
            shown(record->serialNumber));
    return true;
}

int32_t CTransferClient::CreateStruct(IDeviceData* const* data, VCIStruct*** out) {
    return createArray(data, out, "VCIStruct", false);
}

int32_t CTransferClient::CreateStruct(IDeviceData* const* data, VCIStructEx*** out) {
    return createArray(data, out, "VCIStructEx", false);
}

int32_t CTransferClient::CreateStruct(IDeviceData* const* data, Vonda_DEVICE*** out) {
    return createArray(data, out, "Vonda_DEVICE", false);
}

int32_t CTransferClient::CreateStruct(IInformationData* const* data, SoftwareInfo*** out) {
    return createArray(data, out, "SoftwareInfo", true);
}

void CTransferClient::CopyStruct(const VCIStruct* source, VCIStruct* destination) {
    copyRecord(source, destination, "VCIStruct");
}

void CTransferClient::CopyStruct(const VCIStructEx* source, VCIStructEx* destination) {
    copyRecord(source, destination, "VCIStructEx");
}

// Copies through the field interface, not member by member, so the texts are stored anew in the
// destination. Only index 0 of each field is copied.
void CTransferClient::CopyStruct(Vonda_DEVICE* source, Vonda_DEVICE* destination) {
    if (!source || !destination) return;
    TkTrace(kTraceTransfer, "CTransferClient::CopyStruct Vonda_DEVICE %p -> %p",
            static_cast<void*>(source), static_cast<void*>(destination));
    VondadeviceInit(destination);
    char buffer[kTextBuffer];
    // Fields 1 to 48 cover all the numbers that CreateStruct fills, from the flags in 1 to the LAN
    // auto setting in 48.
    for (int32_t field = 1; field <= 48; ++field) {
        int32_t value = 0;
        // The loop does not know the kind of a field, so it tries the text first and reads a
        // number only if that fails. A field that gives neither is skipped.
        if (VondadeviceGetText(source, field, 0, buffer, kTextBuffer - 1) == VONDA_OK)
            VondadevicePutText(destination, field, 0, buffer);
        else if (VondadeviceGetValueLong(source, field, 0, &value) == VONDA_OK)
            VondadevicePutValue(destination, field, 0, value);
    }
}

// Frees the texts and zeroes the record, but the memory of the record itself stays with the
// caller. A second call finds only null pointers.
void CTransferClient::DeleteStruct(VCIStruct* record) {
    TkTrace(kTraceTransfer, "CTransferClient::DeleteStruct VCIStruct delete %p",
            static_cast<void*>(record));
    if (record) releaseTexts(record);
}

void CTransferClient::DeleteStruct(VCIStructEx* record) {
    TkTrace(kTraceTransfer, "CTransferClient::DeleteStruct VCIStructEx delete %p",
            static_cast<void*>(record));
    if (record) releaseTexts(record);
}

// Unlike the overload for a single record, this one also frees the records and the pointer array,
// then sets *array to null. It expects an array built by CreateStruct.
void CTransferClient::DeleteStruct(VCIStruct*** array) {
    TkTrace(kTraceTransfer, "CTransferClient::DeleteStruct VCIStruct *** delete %p",
            static_cast<void*>(array));
    if (array) releaseArray(*array);
}

void CTransferClient::DeleteStruct(VCIStructEx*** array) {
    TkTrace(kTraceTransfer, "CTransferClient::DeleteStruct VCIStructEx *** delete %p",
            static_cast<void*>(array));
    if (array) releaseArray(*array);
}

// Needs the same kind of array as the DeleteStruct overloads: null-terminated, with heap-allocated
// records and texts.
void CTransferClient::DeleteArray(SoftwareInfo*** array) {
    if (array) releaseArray(*array);
}

// The pointer is passed by value, so the caller's copy keeps the old address and must not be used
// afterwards.
void CTransferClient::DeleteString(char* text) {
    if (!text) return;
    TkTrace(kTraceTransfer, "CTransferClient::DeleteString delete %p", static_cast<void*>(text));
    std::free(text);
}

// Replaces the text in slot with a copy and returns its length, or 0 if slot is null or the copy
// failed. The old text is freed before the new one is read, so text must not point into the old
// one.
int32_t CTransferClient::CreateString(char** slot, const char* text, bool secret) {
    if (!slot) return 0;
    if (*slot) {
        TkTrace(kTraceTransfer, "CTransferClient::CreateString CHAR delete %p",
                static_cast<void*>(*slot));
        freeText(*slot);
    }
    *slot = TkRecordText(text ? text : "");
    TkTrace(kTraceTransfer, "CTransferClient::CreateString CHAR allocate %p (%s)",
            static_cast<void*>(*slot), *slot && !secret ? *slot : "");
    return *slot ? int32_t(std::strlen(*slot)) : 0;
}

// Works like the char overload after narrowing the text through C_String, but returns 0 in every
// case. Check the slot itself to see whether the copy was made.
int32_t CTransferClient::CreateString(char** slot, const char16_t* text, bool secret) {
    if (!slot) return 0;
    if (*slot) {
        TkTrace(kTraceTransfer, "CTransferClient::CreateString BSTR delete %p",
                static_cast<void*>(*slot));
        freeText(*slot);
    }
    // narrow owns the converted characters, so it must live until TkRecordText has copied them.
    const C_String narrow(text ? text : u"");
    *slot = TkRecordText(narrow.GetData());
    TkTrace(kTraceTransfer, "CTransferClient::CreateString BSTR allocate %p (%s)",
            static_cast<void*>(*slot), *slot && !secret ? *slot : "");
    return 0;
}

// Stores a BSTR in a text field of the record and returns VONDA_OK or an error code. With release
// set, the BSTR is freed and the caller's pointer set to null, whatever the outcome; otherwise it
// stays with the caller.
int32_t CTransferClient::CreateString(Vonda_DEVICE* record, int32_t field, int32_t index,
                                      plat::BSTR* text, bool release) {
    // Each return after this point goes through done, so that no path skips the release. A new
    // early return must do the same.
    auto done = [&](int32_t result) {
        if (release && text) {
            plat::sysFreeString(*text);
            *text = nullptr;
        }
        return result;
    };
    const int32_t prepared = TkPrepareWrite(record, field, index);
    if (prepared != VONDA_OK) return done(prepared);
    // Only text fields pass. Fields 18, 21, 24, 27, 47 and 48, which CreateStruct stores as
    // numbers, fall into the gaps and are refused.
    const bool accepted = (field >= 9 && field <= 17) || field == 19 || field == 20 ||
                          field == 22 || field == 23 || field == 25 || field == 26 ||
                          (field >= 28 && field <= 33) || (field >= 40 && field <= 44);
    if (!accepted) return done(VONDA_ERR_NOT_SUPPORTED);
    char** slot = TkTextSlot(record, field, index);
    if (!slot) return done(VONDA_ERR_BUFFER_TOO_SMALL);
    // A null pointer or a null BSTR is stored as an empty text and is not treated as an error.
    const C_String narrow(text && *text ? *text : u"");
    if (!TkReplaceRecordText(slot, narrow.GetData())) return done(VONDA_ERR_BUFFER_TOO_SMALL);
    TkTrace(kTraceTransfer, "CToolkitServer::CreateString BSTR allocate %p (%s)",
            static_cast<void*>(*slot), secretField(field) ? "" : *slot);
    return done(VONDA_OK);
}

bool CTransferClient::FillDeviceData(const VCIStruct* record, IDeviceData* data) {
    return fillBack(record, data);
}

bool CTransferClient::FillDeviceData(const VCIStructEx* record, IDeviceData* data) {
    return fillBack(record, data);
}

// Reads some values straight from members and the rest by field number. Fields that cannot be read
// are written as empty text or 0, so the setters are called in any case and old values do not
// remain in data.
bool CTransferClient::FillDeviceData(Vonda_DEVICE* record, IDeviceData* data) {
    if (!data || !record) return false;
    char buffer[kTextBuffer];
    // All texts share one buffer. This works because AnsiToBstr copies the content before the next
    // call overwrites it.
    auto text = [&](TextPutter put, int32_t field) {
        if (VondadeviceGetText(record, field, 0, buffer, kTextBuffer - 1) != VONDA_OK)
            buffer[0] = '\0';
        (data->*put)(AnsiToBstr(buffer));
    };
    auto number = [&](int32_t field) {
        int32_t value = 0;
        // The value is reset in case a failed read has already changed it.
        if (VondadeviceGetValueLong(record, field, 0, &value) != VONDA_OK) value = 0;
        return value;
    };
    text(&IDeviceData::PutLogicalName, 9);
    data->PutUsedAccessMedia(int16_t(record->accessMedium));
    text(&IDeviceData::PutSerialNumber, 10);
    data->PutWorkingState(int16_t(record->workingState));
    data->PutConfigState(int16_t(record->configState));
    data->PutPartType(int16_t(record->partType));
    data->PutBoardCode(int16_t(record->boardCode));
    data->PutHwVersion(int16_t(record->hwVersion));
    text(&IDeviceData::PutConnectedPodTester, 11);
    text(&IDeviceData::PutConnectedApplication, 12);
    data->PutLastUsed(record->lastUsed);
    // The DHCP and auto settings, the WLAN flags and the reserved LAN value are fetched by the
    // numbers under which CreateStruct stored them, here 27.
    data->PutWlanInfraDhcp(int16_t(number(27)));
    text(&IDeviceData::PutWlanInfraIpAddress, 32);
    text(&IDeviceData::PutWlanInfraSubnetMask, 33);
    text(&IDeviceData::PutWlanInfraGateway, 28);
    text(&IDeviceData::PutWlanMacAddress, 25);
    text(&IDeviceData::PutWlanInfraSsid, 29);
    text(&IDeviceData::PutWlanInfraEncoding, 30);
    text(&IDeviceData::PutWlanInfraKey, 31);
    text(&IDeviceData::PutWlanAdhocIpAddress, 43);
    text(&IDeviceData::PutWlanAdhocSubnetMask, 44);
    text(&IDeviceData::PutWlanAdhocSsid, 40);
    text(&IDeviceData::PutWlanAdhocEncoding, 41);
    text(&IDeviceData::PutWlanAdhocKey, 42);
    data->PutLanDhcp(int16_t(number(21)));
    data->PutLanAuto(int16_t(number(48)));
    text(&IDeviceData::PutLanIpAddress, 22);
    text(&IDeviceData::PutLanSubnetMask, 23);
    text(&IDeviceData::PutLanMacAddress, 19);
    text(&IDeviceData::PutLanGateway, 20);
    // The RADIUS login has no field in the device record.
    data->PutWlanInfraUserValue(0);
    // Empty texts overwrite any login that data held before.
    data->PutWlanInfraUserRadius(AnsiToBstr(""));
    data->PutWlanInfraUserName(AnsiToBstr(""));
    data->PutWlanInfraUserPassword(AnsiToBstr(""));
    data->PutFlags(uint32_t(record->flags));
    data->PutWlanFlags(uint32_t(number(24)));
    text(&IDeviceData::PutWlanRegion, 26);
    text(&IDeviceData::PutPairingName, 13);
    data->PutLanReserved(number(18));
    text(&IDeviceData::PutText1, 14);
    text(&IDeviceData::PutText2, 15);
    text(&IDeviceData::PutText3, 16);
    text(&IDeviceData::PutText4, 17);
    return true;
}

} // namespace tk
