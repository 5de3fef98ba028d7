// Inside a server command: copies device objects and information items into data objects, so
// the export reads a device only while the command holds it. Keeps nothing. Arrays are C-heap
// arrays of pointers ended by a null pointer; the caller owns them and the objects in them.
#pragma once
#include "tkcommon/c_info_list.h"
#include "tkcommon/information_data.h"
#include "tkserver/device_data.h"

#include <cstdint>

namespace tk {

class CDevice;

class CTransferServer {
  public:
    // A new data object of the device at *out (null when it cannot be made); 0.
    static int32_t SERVER2COM(CDevice* device, bool fullQuery, IDeviceData** out);
    // For count > 0: releases the pointer array *out held (not its objects), makes count + 1
    // slots and converts every non-null device into its slot; 0.
    static int32_t SERVER2COM(CDevice* const* devices, int32_t count, bool fullQuery,
                              IDeviceData*** out);
    static int32_t SERVER2COM(const C_InfoItem& item, IInformationData** out);
    // For a non-empty list: count + 1 slots, the items first to last; 0.
    static int32_t SERVER2COM(C_InfoList& list, IInformationData*** out);
};

} // namespace tk
