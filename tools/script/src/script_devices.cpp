// The VCIs of a pass: the toolkit's active devices after a new discovery, filtered.
#include "vxscriptlib/script_run.h"

#include <new>

namespace script {
namespace {

// A pass gets its VCIs here: a new discovery yields the toolkit's records, a filter picks from
// them, and the values needed later are copied into plain structures. Because of the copies the
// toolkit's list can be freed before the result is used. Choosing is separate from discovery, so
// it also works on a list from elsewhere.
constexpr int32_t kDuplicateNumber = 930;
constexpr int32_t kDuplicateAddress = 931;

// A field that cannot be read counts as 0, whatever the call left in v. For the working state this
// means available; for the part type it means neither of the two usual kinds.
int32_t valueOf(Vonda_DEVICE* record, int32_t field) {
    int32_t v = 0;
    if (VondadeviceGetValue(record, field, 0, &v) != 0) v = 0;
    return v;
}

// Without a list nothing counts as updated, whatever the count says.
bool updatedAlready(int32_t serial, int32_t count, const int32_t* updated) {
    for (int32_t i = 0; updated && i < count; ++i)
        if (updated[i] == serial) return true;
    return false;
}

} // namespace

// Both filters must match when both are set. A VCI of part type 2 is chosen if a filter names it,
// but passed over when there is none. A null list gives an empty result.
std::vector<ScriptDevice> ChooseScriptDevices(Vonda_DEVICE* const* records,
                                              const tk::C_String& numberFilter,
                                              const tk::C_String& serialFilter,
                                              int32_t updatedCount, const int32_t* updated) {
    std::vector<ScriptDevice> chosen;
    for (Vonda_DEVICE* const* p = records; p && *p; ++p) {
        Vonda_DEVICE* r = *p;
        ScriptDevice d;
        d.workingState = valueOf(r, Vonda_DEV_WORKING_STATE);
        if (d.workingState != 0) continue;
        d.serialNumber = valueOf(r, Vonda_DEV_SERIAL_NUMBER);
        d.logicalNumber = valueOf(r, Vonda_DEV_LOGICAL_NUMBER);
        d.partType = valueOf(r, Vonda_DEV_PART_TYPE);
        if (!numberFilter.IsEmpty() && numberFilter.ToLong() != d.logicalNumber) continue;
        if (!serialFilter.IsEmpty() && serialFilter.ToLong() != d.serialNumber) continue;
        // Without a filter only the network VCIs of the two usual kinds.
        if (numberFilter.IsEmpty() && serialFilter.IsEmpty() && d.partType != 1 && d.partType != 3)
            continue;
        // This holds for a VCI named by a filter too, so a later pass does not offer it again.
        if (updatedAlready(d.serialNumber, updatedCount, updated)) continue;
        VondadeviceGetText(r, Vonda_DEV_LAN_IP, 0, d.address, int32_t(sizeof d.address));
        chosen.push_back(d);
    }
    return chosen;
}

int32_t GetScriptDevices(std::vector<ScriptDevice>& devices, const tk::C_String& numberFilter,
                         const tk::C_String& serialFilter, int32_t updatedCount,
                         const int32_t* updated) {
    devices.clear();
    Vonda_DEVICE** list = nullptr;
    const int32_t r = VondaToolkitGetDeviceList(1, &list);
    // The two duplicate codes still come with a usable list; with any other non-zero code the
    // result stays empty.
    if ((r == 0 || r == kDuplicateNumber || r == kDuplicateAddress) && list) {
        try {
            devices = ChooseScriptDevices(list, numberFilter, serialFilter, updatedCount, updated);
        } catch (const std::bad_alloc&) {
            // Short memory counts as no VCIs, and catching it here lets the list below still be
            // freed.
            devices.clear();
        }
    }
    // Outside the check above, so that a list returned together with an error code is freed too.
    if (list) VondadeviceDeleteArray(&list);
    return int32_t(devices.size());
}

} // namespace script
