// The exports that tell which VCIs the toolkit knows, which one is selected or connected on a
// channel, what the server knows about one VCI (its record and software list) and about the
// toolkit itself. The current exports fill Vonda_DEVICE records, the older ones VCIStruct and
// VCIStructEx records.
#include "api_frame.h"

#include "tkserver/server_commands.h"
#include "tkserver/toolkit.h"
#include "tkserver/transfer_client.h"
#include "vonda/vonda_toolkit.h"

#include <cstring>

namespace tk {
namespace {

// Results this code sets or tests by number. queryDevice reports 512 when the channel has no
// connection and 531 when no VCI record could be delivered; deviceInfo uses 531 too. The two
// duplicate codes come from the server and are let through by deliverable.
enum : int32_t {
    kCodeNotConnected = 512,
    kCodeNoDevice = 531,
    kCodeDuplicateNumber = 930,
    kCodeDuplicateAddress = 931
};
// Goes as the second argument of every GetDeviceList call here, for the full lists as well as for
// the single VCI of a channel. What narrows a query is the channel and the other arguments.
constexpr int32_t kAllDevices = 255;

// A list with duplicates is still delivered.
bool deliverable(const C_ApiCall& record) {
    // GetCode is compared as unsigned, hence the casts. Code 930 or 931 gives true although
    // Succeeded may be false, so the callers still convert the list; code 531 on a failed call
    // gives false and the list is only freed.
    return record.Succeeded() || record.GetCode() == uint32_t(kCodeDuplicateNumber) ||
           record.GetCode() == uint32_t(kCodeDuplicateAddress);
}

// What a query does to the caller's record first: what it held is not released, unless asked.
void initRecord(Vonda_DEVICE* r, bool release) {
    // The release has to come before the init, as it needs the old contents. A caller that asks
    // for it must therefore pass a record that was initialised earlier, while one that does not
    // ask may pass raw memory.
    if (release) VondadeviceClear(r);
    VondadeviceInit(r);
}
// The flag has no name because the older records are not released in either case: all bytes become
// zero and any pointers held before are lost to this code. A caller that reuses a filled record
// has to free its contents first. The cast to void pointer states that the raw overwrite is meant.
void initRecord(VCIStruct* r, bool) {
    std::memset(static_cast<void*>(r), 0, sizeof *r);
}
void initRecord(VCIStructEx* r, bool) {
    std::memset(static_cast<void*>(r), 0, sizeof *r);
}

// One overload for each record type, so that the templates below can drop a converted array
// without knowing which library call belongs to R. A new record type needs its own initRecord,
// freeRecords and keepFoundText.
void freeRecords(Vonda_DEVICE*** records) {
    VondadeviceDeleteArray(records);
}
void freeRecords(VCIStruct*** records) {
    CTransferClient::DeleteStruct(records);
}
void freeRecords(VCIStructEx*** records) {
    CTransferClient::DeleteStruct(records);
}

// Reads one numeric field for the exit line. A field that can't be read counts as 0, so a 0 in the
// trace may also mean that the read failed.
int32_t number(Vonda_DEVICE* r, int32_t field) {
    int32_t v = 0;
    return VondadeviceGetValue(r, field, 0, &v) == VONDA_OK ? v : 0;
}

// The exit line of a selected-device query names the VCI it found.
void keepFoundText(C_ApiCall& record, Vonda_DEVICE* r) {
    // Number 7 with serial number 1234 is written as "Nr:07,SN:001234". The flags pass through
    // uint32_t before they are widened, so a value with the top bit set stays at eight hex digits
    // where long has 64 bits.
    record.SetArguments("Nr:%02d,SN:%06d,State:%d,Flags:%08lX",
                        int(number(r, Vonda_DEV_LOGICAL_NUMBER)),
                        int(number(r, Vonda_DEV_SERIAL_NUMBER)), int(r->workingState),
                        (unsigned long)uint32_t(r->flags));
}
// The older records hold number and serial number as text, so they are written as they are,
// without zero padding. For this type the flags part is the fixed word "none", which keeps the
// line in the same shape as for the other two.
void keepFoundText(C_ApiCall& record, VCIStruct* r) {
    record.SetArguments("Nr:%s,SN:%s,State:%d,Flags:none", TkApiShown(r->logicalName),
                        TkApiShown(r->serialNumber), int(r->workingState));
}
void keepFoundText(C_ApiCall& record, VCIStructEx* r) {
    record.SetArguments("Nr:%s,SN:%s,State:%d,Flags:%08lX", TkApiShown(r->logicalName),
                        TkApiShown(r->serialNumber), int(r->workingState),
                        (unsigned long)uint32_t(r->flags));
}

// Describes how queryDevice asks for the VCI of a channel, so that one template serves the
// selected and the connected exports. The two integers go to the server unchanged; the two bools
// steer only the local steps.
struct DeviceQuery {
    int32_t onlyActive;
    int32_t network;
    // Also decides whether initRecord releases what a Vonda_DEVICE held before. The two effects
    // are tied: changing this bool for a query changes what its callers must pass in.
    bool connected; // asks whether the channel is connected first
    // Its only effect is the found text on the exit line; the call to the server doesn't depend on
    // it.
    bool selected;  // the selected-device queries
};

// The connected queries differ only in onlyActive: kConnected, used for Vonda_DEVICE records,
// passes 0, while kConnectedVci, used for the older record types, passes 1. Keep them apart, as
// merging them would change what one group of exports asks the server.
constexpr DeviceQuery kSelected{0, 0, false, true};
constexpr DeviceQuery kConnected{0, 1, true, false};
constexpr DeviceQuery kConnectedVci{1, 1, true, false};

// The one VCI of a channel into the caller's record: 0, 512, 531 or the connection error.
template <class R>
int32_t queryDevice(int32_t channel, R* out, const DeviceQuery& query, C_ApiCall& record) {
    // A null record is refused before the channel or the server is asked. newDeviceRecord relies
    // on this when it could not create a record.
    if (!out) return TkApiRefused(record);
    // The selected-device queries wait up to 2000 ms for the library's process lock here and go
    // on when the wait fails; the library keeps no such lock yet.
    initRecord(out, query.connected);
    // Asking first lets the caller tell "not connected" (512) from "connected, but no VCI found"
    // (531). The record is already emptied at this point, so an early return leaves no old data in
    // it.
    if (query.connected) {
        int32_t connected = 0;
        if (!TkApiGetValue(channel, TOOLKIT_CONNECTED, &connected, record))
            return record.GetPublicResult();
        if (connected == 0) {
            // Setting the code and then reading the public result keeps the exit line and the
            // returned value in step, so don't return the constant directly.
            record.SetResult(kCodeNotConnected);
            return record.GetPublicResult();
        }
    }
    // From here on the connection has to stay open until the list is freed; it ends with the
    // function's scope. If it can't be made, the record already holds the error to return.
    TkApiConnection server(record, false);
    if (!server) return record.GetPublicResult();
    IDeviceData** data = nullptr;
    record.SetHResult(uint32_t(
        server->GetDeviceList(channel, kAllDevices, query.onlyActive, 0, query.network, &data)));
    // Any failure of the server but duplicates means: no VCI for this query.
    int32_t result = kCodeNoDevice;
    // The result starts as 531 and becomes 0 only after a record was copied. An empty list from a
    // successful call therefore also ends as 531.
    if (deliverable(record)) {
        R** records = nullptr;
        // The server's data is converted to an array of R, of which only the first entry is used,
        // even if there are more. The copy must be made before freeRecords drops the array.
        if (CTransferClient::CreateStruct(data, &records) > 0) {
            CTransferClient::CopyStruct(records[0], out);
            result = 0;
            if (query.selected) keepFoundText(record, out);
        }
        freeRecords(&records);
    }
    // Runs after success and failure alike, since the server may have filled the list in either
    // case.
    TkApiFreeDeviceArray(&data);
    // Replaces the code stored from the server call. A list delivered with 930 ends as 0 here, and
    // any other failure of the server ends as 531.
    record.SetResult(uint32_t(result));
    return record.GetPublicResult();
}

// Every known VCI (or the visible ones after discovery passes) as a new array in *out.
template <class R>
int32_t listDevices(R*** out, bool older, int32_t onlyActive, int32_t passes, C_ApiCall& record) {
    // Only the address of the slot is checked here. The array that ends up in the slot belongs to
    // the caller.
    if (!out) return TkApiRefused(record);
    // The older forms want an empty slot; a filled one is cleared (not released) and reported.
    const bool slotWasFilled = older && *out;
    // The old array is not freed because the slot may hold nothing more than an uninitialised
    // value.
    if (slotWasFilled) *out = nullptr;
    {
        // The inner block closes the connection before the result is settled. If no connection can
        // be made, its error is returned at once, even when the slot was filled.
        TkApiConnection server(record, true);
        if (!server) return record.GetPublicResult();
        IDeviceData** data = nullptr;
        // Channel -1 asks for no particular channel. The passes value goes on as given.
        record.SetHResult(
            uint32_t(server->GetDeviceList(-1, kAllDevices, onlyActive, passes, 0, &data)));
        // The server's code stays in the record here: a list with duplicates is delivered and 930
        // or 931 is still reported, whereas queryDevice turns it into 0.
        if (deliverable(record)) CTransferClient::CreateStruct(data, out);
        TkApiFreeDeviceArray(&data);
    }
    // Comes last so that it overrides the server's answer. With a filled slot the caller can thus
    // get a new list together with the access violation code, and still has to free that list.
    if (slotWasFilled) record.SetResult(kPublicAccessViolation);
    return record.GetPublicResult();
}

// A visible network VCI's record and software list.
template <class R>
int32_t deviceInfo(int32_t number, int32_t mode, R* out, SoftwareInfo*** software,
                   C_ApiCall& record) {
    // Both pointers are needed, and neither target is touched when one of them is missing.
    if (!out || !software) return TkApiRefused(record);
    *software = nullptr;
    // Always asks for the release, so a Vonda_DEVICE passed here must have been initialised
    // before. For VCIStructEx this makes no difference.
    initRecord(out, true);
    TkApiConnection server(record, false);
    if (!server) return record.GetPublicResult();
    IDeviceData** devices = nullptr;
    IInformationData** infos = nullptr;
    // One call returns both arrays, the device and its software, and both are freed below whatever
    // the outcome.
    record.SetHResult(uint32_t(server->GetVciInfo(number, mode, &devices, &infos)));
    if (deliverable(record)) {
        R** records = nullptr;
        // The software list is converted only when there is a device record to go with it, so the
        // caller never gets a list without its VCI.
        if (CTransferClient::CreateStruct(devices, &records) > 0) {
            CTransferClient::CopyStruct(records[0], out);
            CTransferClient::CreateStruct(infos, software);
            // Clears a duplicate code, as the record was delivered. The software list has no say
            // in this: a VCI without software entries still gives 0.
            record.SetResult(0);
        } else {
            // The call went through but held no device. A real failure of the server doesn't come
            // here and keeps its own code, unlike in queryDevice.
            record.SetResult(kCodeNoDevice);
        }
        freeRecords(&records);
    }
    TkApiFreeDeviceArray(&devices);
    TkApiFreeInfoArray(&infos);
    return record.GetPublicResult();
}

// Behind both software exports. The slot is set to null before the server is asked, so after a
// failure it holds no list. Only plain success counts here; the duplicate codes concern device
// lists and are not let through.
int32_t softwareList(int32_t channel, SoftwareInfo*** software, C_ApiCall& record) {
    if (!software) return TkApiRefused(record);
    *software = nullptr;
    TkApiConnection server(record, false);
    if (!server) return record.GetPublicResult();
    IInformationData** infos = nullptr;
    record.SetHResult(uint32_t(server->GetInfoList(channel, SOFTWARE_INFO, &infos)));
    if (record.Succeeded()) CTransferClient::CreateStruct(infos, software);
    TkApiFreeInfoArray(&infos);
    return record.GetPublicResult();
}

// A new record in *out for a query on it; the record is the caller's whatever the answer.
template <class Query> int32_t newDeviceRecord(const char* name, Vonda_DEVICE** out, Query query) {
    // Opens a call record only for the refusal. In the normal case the export called by the query
    // opens its own, so the call is traced once, under the inner export's name.
    if (!out) {
        C_ApiCall record(name, true);
        return TkApiRefused(record);
    }
    *out = VondadeviceNew();
    // Needed before the query, because the connected query releases the record's contents first
    // and must find them initialised. If no record could be created, the query gets null and
    // refuses it.
    if (*out) VondadeviceInit(*out);
    return query(*out);
}

// A server text into the caller's buffer (at most kTkApiTextCap bytes).
int32_t textIntoBuffer(int32_t command, char* buffer, C_ApiCall& record) {
    // The buffer's size can't be checked, so the caller must provide room for kTkApiTextCap bytes.
    if (!buffer) return TkApiRefused(record);
    char* text = nullptr;
    // The outcome is kept in the record and not tested here: the copy runs after a failure too,
    // with text still null if nothing was delivered.
    TkApiGetString(-1, command, &text, record);
    TkApiCopyText(buffer, kTkApiTextCap, text);
    record.SetArguments("Language:%s", buffer);
    // The server's text is temporary; the caller keeps only the copy, and the exit line was built
    // from the buffer.
    CTransferClient::DeleteString(text);
    return record.GetPublicResult();
}

// The string in the slot goes to the caller, who has to free it. The format must hold exactly one
// %s, as only the text is passed with it.
int32_t newText(int32_t command, char** out, const char* argumentFormat, C_ApiCall& record) {
    if (!out) return TkApiRefused(record);
    TkApiGetString(-1, command, out, record);
    record.SetArguments(argumentFormat, TkApiShown(*out));
    return record.GetPublicResult();
}

int32_t voltage(int32_t channel, int32_t pin, int32_t flag, int32_t* millivolts,
                C_ApiCall& record) {
    if (!millivolts) return TkApiRefused(record);
    // The dispatch takes pointers to all three values, so it works on local copies. The exit line
    // can then show the pin and flag as the caller gave them, and the caller's variable is written
    // once, with 0 after a failure.
    int32_t p = pin, f = flag, mv = 0;
    const bool ok = TkApiDispatchValues(channel, GET_VOLTAGE, &p, &f, &mv, TkApiIn(nullptr),
                                        TkApiIn(nullptr), TkApiIn(nullptr), record);
    *millivolts = ok ? mv : 0;
    record.SetArguments("Channel:%d,Pin:%d,Flag:%d,Voltage:%ldmV", int(channel), int(pin),
                        int(flag), long(*millivolts));
    return record.GetPublicResult();
}

// The connected VCI's record, with its main fields kept for the exit line.
template <class R, class Query>
int32_t configuration(int32_t channel, R* vci, Query query, C_ApiCall& record) {
    // The query is itself an export with its own call record, so a configuration call runs inside
    // a second one. Its public result is taken over here: an unconnected channel gives 512 and no
    // text is added.
    const int32_t result = query(channel, vci);
    record.SetResult(uint32_t(result));
    // The record is read only after a result of 0, when the query has filled it. The ten values
    // must keep the order and types of the format, with the three integers in third to fifth
    // place.
    if (result == 0 && vci)
        record.SetArguments(
            "%s - %s - %d - %d - %d - %s - %s - %s - %s - %s", TkApiShown(vci->logicalName),
            TkApiShown(vci->serialNumber), int(vci->workingState), int(vci->configState),
            int(vci->partType), TkApiShown(vci->connectedPodTester),
            TkApiShown(vci->connectedApplication), TkApiShown(vci->lan.Address.ipAdress),
            TkApiShown(vci->wlan.infra.Address.ipAdress),
            TkApiShown(vci->wlan.adhoc.Address.ipAdress));
    return record.GetPublicResult();
}

} // namespace
} // namespace tk

using namespace tk;

extern "C" {

// The active value serves twice: 0 asks for every known VCI without discovery passes, while 3 asks
// for the visible ones after 3 passes. The slot's previous content is not checked in this form.
VONDA_EXPORT int32_t VondaToolkitGetDeviceList(int32_t active, Vonda_DEVICE*** devices) {
    return TkApiGuarded("VondaToolkitGetDeviceList", int32_t(kPublicServerException), [&] {
        // With false as second argument, the export writes its own entry line through TraceExport,
        // as here. The exports further down that pass true don't call it.
        C_ApiCall record("VondaToolkitGetDeviceList", false);
        record.TraceExport("Active:%d, Ptr:%p", int(active), static_cast<void*>(devices));
        return listDevices(devices, false, active != 0 ? 1 : 0, active, record);
    });
}

// The record may be uninitialised memory, as its old contents are not released. A record that
// still holds data must be cleared by the caller first.
VONDA_EXPORT int32_t VondaToolkitGetSelectedDevice(int32_t channel, Vonda_DEVICE* device) {
    return TkApiGuarded("VondaToolkitGetSelectedDevice", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetSelectedDevice", false);
        record.TraceExport("Channel:%d, Ptr:%p", int(channel), static_cast<void*>(device));
        return queryDevice(channel, device, kSelected, record);
    });
}

// Unlike the selected form, this one releases what the record held, so it must have been
// initialised before the first call. In return it can be called repeatedly with the same record.
VONDA_EXPORT int32_t VondaToolkitGetConnectedDevice(int32_t channel, Vonda_DEVICE* device) {
    return TkApiGuarded("VondaToolkitGetConnectedDevice", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetConnectedDevice", false);
        record.TraceExport("Channel:%d, Ptr:%p", int(channel), static_cast<void*>(device));
        return queryDevice(channel, device, kConnected, record);
    });
}

// The new record stays with the caller even when no VCI is found, so it has to be freed after an
// error too.
VONDA_EXPORT int32_t VondaToolkitDeviceGetSelected(int32_t channel, Vonda_DEVICE** device) {
    return TkApiGuarded("VondaToolkitDeviceGetSelected", int32_t(kPublicServerException), [&] {
        return newDeviceRecord("VondaToolkitDeviceGetSelected", device, [&](Vonda_DEVICE* r) {
            return VondaToolkitGetSelectedDevice(channel, r);
        });
    });
}

// Same ownership as the selected form; a 512 or 531 comes with an empty record that still has to
// be freed.
VONDA_EXPORT int32_t VondaToolkitDeviceGetConnected(int32_t channel, Vonda_DEVICE** device) {
    return TkApiGuarded("VondaToolkitDeviceGetConnected", int32_t(kPublicServerException), [&] {
        return newDeviceRecord("VondaToolkitDeviceGetConnected", device, [&](Vonda_DEVICE* r) {
            return VondaToolkitGetConnectedDevice(channel, r);
        });
    });
}

// Passes 0 for both onlyActive and passes, so it lists every known VCI without looking for new
// ones. The slot must be null on entry.
VONDA_EXPORT int32_t VondaToolkitGetListOfRegisteredPodVondas(VCIStruct*** list) {
    return TkApiGuarded("VondaToolkitGetListOfRegisteredPodVondas", int32_t(kPublicServerException),
                        [&] {
                            C_ApiCall record("VondaToolkitGetListOfRegisteredPodVondas", false);
                            record.TraceExport("Ptr:%p", static_cast<void*>(list));
                            return listDevices(list, true, 0, 0, record);
                        });
}

VONDA_EXPORT int32_t VondaToolkitGetListOfRegisteredPodVondasEx(VCIStructEx*** list) {
    return TkApiGuarded("VondaToolkitGetListOfRegisteredPodVondasEx",
                        int32_t(kPublicServerException), [&] {
                            C_ApiCall record("VondaToolkitGetListOfRegisteredPodVondasEx", false);
                            record.TraceExport("Ptr:%p", static_cast<void*>(list));
                            return listDevices(list, true, 0, 0, record);
                        });
}

// Differs from the registered list in asking for visible VCIs only, after one discovery pass.
VONDA_EXPORT int32_t VondaToolkitGetVCITable(VCIStruct*** list) {
    return TkApiGuarded("VondaToolkitGetVCITable", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetVCITable", false);
        record.TraceExport("ptr:%p", static_cast<void*>(list));
        return listDevices(list, true, 1, 1, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitGetVCITableEx(VCIStructEx*** list) {
    return TkApiGuarded("VondaToolkitGetVCITableEx", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetVCITableEx", false);
        record.TraceExport("ptr:%p", static_cast<void*>(list));
        return listDevices(list, true, 1, 1, record);
    });
}

// No connection is checked, so this can succeed on a channel where the connected query gives 512.
VONDA_EXPORT int32_t VondaToolkitGetSelectedVCI(int32_t channel, VCIStruct* vci) {
    return TkApiGuarded("VondaToolkitGetSelectedVCI", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetSelectedVCI", false);
        record.TraceExport("Channel:%d, Ptr:%p", int(channel), static_cast<void*>(vci));
        return queryDevice(channel, vci, kSelected, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitGetSelectedVCIEx(int32_t channel, VCIStructEx* vci) {
    return TkApiGuarded("VondaToolkitGetSelectedVCIEx", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetSelectedVCIEx", false);
        record.TraceExport("Channel:%d, Ptr:%p", int(channel), static_cast<void*>(vci));
        return queryDevice(channel, vci, kSelected, record);
    });
}

// Asks for active VCIs only, which VondaToolkitGetConnectedDevice does not. The old contents of
// the record are overwritten without being released.
VONDA_EXPORT int32_t VondaToolkitGetConnectedVCI(int32_t channel, VCIStruct* vci) {
    return TkApiGuarded("VondaToolkitGetConnectedVCI", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetConnectedVCI", false);
        record.TraceExport("Channel:%d, Ptr:%p", int(channel), static_cast<void*>(vci));
        return queryDevice(channel, vci, kConnectedVci, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitGetConnectedVCIEx(int32_t channel, VCIStructEx* vci) {
    return TkApiGuarded("VondaToolkitGetConnectedVCIEx", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetConnectedVCIEx", false);
        record.TraceExport("Channel:%d, Ptr:%p", int(channel), static_cast<void*>(vci));
        return queryDevice(channel, vci, kConnectedVci, record);
    });
}

// The number names the VCI directly, so no channel is involved. The mode is handed to the server
// unchanged.
VONDA_EXPORT int32_t VondaToolkitGetDeviceInfo(int32_t number, int32_t mode, Vonda_DEVICE* device,
                                               SoftwareInfo*** software) {
    return TkApiGuarded("VondaToolkitGetDeviceInfo", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetDeviceInfo", false);
        record.TraceExport("Device:%d, Mode:%d, PtrD:%p, PtrS:%p", int(number), int(mode),
                           static_cast<void*>(device), static_cast<void*>(software));
        return deviceInfo(number, mode, device, software, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitGetVciInfo(int32_t number, int32_t mode, VCIStructEx* vci,
                                            SoftwareInfo*** software) {
    return TkApiGuarded("VondaToolkitGetVciInfo", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetVciInfo", false);
        record.TraceExport("Device:%d, Mode:%d, PtrD:%p, PtrS:%p", int(number), int(mode),
                           static_cast<void*>(vci), static_cast<void*>(software));
        return deviceInfo(number, mode, vci, software, record);
    });
}

// Does the same work as VondaToolkitGetPodVondaSoftwareInfo; only the name and the traced
// arguments differ.
VONDA_EXPORT int32_t VondaToolkitGetDeviceSoftwareInfo(int32_t channel, SoftwareInfo*** software) {
    return TkApiGuarded("VondaToolkitGetDeviceSoftwareInfo", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetDeviceSoftwareInfo", false);
        record.TraceExport("Channel:%d,Ptr:%p", int(channel), static_cast<void*>(software));
        return softwareList(channel, software, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitGetPodVondaSoftwareInfo(int32_t channel,
                                                         SoftwareInfo*** software) {
    return TkApiGuarded("VondaToolkitGetPodVondaSoftwareInfo", int32_t(kPublicServerException),
                        [&] {
                            C_ApiCall record("VondaToolkitGetPodVondaSoftwareInfo", false);
                            record.TraceExport("ptr:%p", static_cast<void*>(software));
                            return softwareList(channel, software, record);
                        });
}

// Only triggers the command, with channel -1 and value 0. The refreshed list has to be fetched
// with one of the list exports.
VONDA_EXPORT int32_t VondaToolkitUpdateDeviceList(void) {
    return TkApiGuarded("VondaToolkitUpdateDeviceList", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitUpdateDeviceList", true);
        TkApiSetValue(-1, UPDATE_DEVICE_LIST, 0, record);
        return record.GetPublicResult();
    });
}

VONDA_EXPORT int32_t VondaToolkitGetTesterID(char** text) {
    return TkApiGuarded("VondaToolkitGetTesterID", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetTesterID", true);
        return newText(TESTER_ID, text, "TesterID:%s", record);
    });
}

VONDA_EXPORT int32_t VondaToolkitGetToolkitAPIVersion(char** text) {
    return TkApiGuarded("VondaToolkitGetToolkitAPIVersion", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetToolkitAPIVersion", true);
        return newText(VERSION, text, "Version:%s", record);
    });
}

// Takes a caller's buffer, unlike the tester ID and version exports, which hand out a new string
// to be freed.
VONDA_EXPORT int32_t VondaToolkitGetToolkitLanguage(char* buffer) {
    return TkApiGuarded("VondaToolkitGetToolkitLanguage", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetToolkitLanguage", true);
        return textIntoBuffer(LANGUAGE_MMI, buffer, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitGetDeviceLanguage(char* buffer) {
    return TkApiGuarded("VondaToolkitGetDeviceLanguage", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetDeviceLanguage", true);
        return textIntoBuffer(LANGUAGE_DEVICE, buffer, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitCheckLanguage(int32_t channel) {
    return TkApiGuarded("VondaToolkitCheckLanguage", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitCheckLanguage", true);
        TkApiSetValue(channel, CHECK_LANGUAGE, 0, record);
        return record.GetPublicResult();
    });
}

VONDA_EXPORT int32_t VondaToolkitDeviceGetBrand(int32_t channel, int32_t* brand) {
    return TkApiGuarded("VondaToolkitDeviceGetBrand", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitDeviceGetBrand", true);
        if (!brand) return TkApiRefused(record);
        TkApiGetValue(channel, GET_BRAND, brand, record);
        record.SetArguments("Channel:%d,Brand:%d", int(channel), int(*brand));
        return record.GetPublicResult();
    });
}

// Shares its whole path with VondaToolkitPmGetVoltage, so a change in voltage affects both. The
// value is in millivolts.
VONDA_EXPORT int32_t VondaToolkitGetDeviceVoltage(int32_t channel, int32_t pin, int32_t flag,
                                                  int32_t* millivolts) {
    return TkApiGuarded("VondaToolkitGetDeviceVoltage", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetDeviceVoltage", true);
        return voltage(channel, pin, flag, millivolts, record);
    });
}

VONDA_EXPORT int32_t VondaToolkitPmGetVoltage(int32_t channel, int32_t pin, int32_t flag,
                                              int32_t* millivolts) {
    return TkApiGuarded("VondaToolkitPmGetVoltage", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitPmGetVoltage", true);
        return voltage(channel, pin, flag, millivolts, record);
    });
}

// The five values are written by the server straight into the caller's variables, so all five
// pointers are required, even by a caller that wants just one.
VONDA_EXPORT int32_t VondaToolkitGetIconInformation(int32_t channel, int32_t* number,
                                                    int32_t* serialNumber, int32_t* state,
                                                    int32_t* medium, int32_t* autoselected) {
    return TkApiGuarded("VondaToolkitGetIconInformation", int32_t(kPublicServerException), [&] {
        C_ApiCall record("VondaToolkitGetIconInformation", true);
        if (!number || !serialNumber || !state || !medium || !autoselected)
            return TkApiRefused(record);
        TkApiConnection server(record, false);
        if (server)
            record.SetHResult(uint32_t(server->GetIconInformation(channel, number, serialNumber,
                                                                  state, medium, autoselected)));
        return record.GetPublicResult();
    });
}

// Goes through the connected-VCI export, so it has the same results and the same rule that old
// contents are not released. What it adds is the configuration text on its own exit line.
VONDA_EXPORT int32_t VondaToolkitGetPodVondaConfiguration(int32_t channel, VCIStruct* vci) {
    return TkApiGuarded("VondaToolkitGetPodVondaConfiguration", int32_t(kPublicServerException),
                        [&] {
                            C_ApiCall record("VondaToolkitGetPodVondaConfiguration", true);
                            return configuration(channel, vci, VondaToolkitGetConnectedVCI, record);
                        });
}

// The matching Ex query must be passed here, as its record type has to agree with vci.
VONDA_EXPORT int32_t VondaToolkitGetPodVondaConfigurationEx(int32_t channel, VCIStructEx* vci) {
    return TkApiGuarded(
        "VondaToolkitGetPodVondaConfigurationEx", int32_t(kPublicServerException), [&] {
            C_ApiCall record("VondaToolkitGetPodVondaConfigurationEx", true);
            return configuration(channel, vci, VondaToolkitGetConnectedVCIEx, record);
        });
}

} // extern "C"
