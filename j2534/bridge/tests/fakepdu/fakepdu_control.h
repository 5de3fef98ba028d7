// Scripting a fake D-PDU library from a test: the test opens the same file the bridge loads
// and reaches the library's one state through these functions.
#pragma once
#include <cstdint>

extern "C" {
// Forgets modules, scripts, faults, events and the journal.
void fake_reset();
// Results of the next calls of `function`, in order; afterwards `fake_set_default` (else 0).
void fake_push_result(const char* function, uint32_t result);
void fake_set_default(const char* function, uint32_t result);
void fake_add_module(uint32_t hMod, const char* name, const char* info, uint32_t status);
// Object ids by short name; an unknown name answers 0 with PDU_ID_UNDEF.
void fake_set_object_id(const char* shortName, uint32_t id);
// Kind 1 an invalid access, 2 a C++ exception, 3 an illegal instruction, 4 a division by 0.
void fake_set_fault(const char* function, int kind);
// 0: arguments in the standard order; else the order (2..4) the create expects, faulting
// on a flag argument that is not a flag.
void fake_set_create_order(int order);
// The item PDUGetComParam hands out: its data type, and whether it carries data at all.
void fake_set_comparam_item(uint32_t dataType, int withData);
// The IOCTL answer item: type, data present, value.
void fake_set_ioctl_output(uint32_t itemType, int withData, uint32_t value);
// PDUSetComParam of that ComParam id answers `result` (0 accepts again).
void fake_refuse_comparam(uint32_t id, uint32_t result);
// What PDUGetResourceIds hands out on success: no item for a negative count, else an item
// with that many module entries, the first holding `id` (no ids when 0).
void fake_set_resource_list(int numModules, uint32_t id);
void fake_push_event_result(const uint8_t* data, uint32_t size);
void fake_push_event_error(uint32_t code, uint32_t extra);
void fake_push_event_status(uint32_t status);
// PDURegisterEventCallback takes link callbacks (else it fails with PDU_ERR_FCT_FAILED, as a
// library without callbacks); each pushed event calls them.
void fake_take_callbacks(int on);
// The calls so far, one line each: the name and its numeric arguments. A create with resource
// data adds "rsc <bus> <protocol> <pin:type>,..."; ComParam calls add the ComParam's name; a
// primitive adds "rx=<receive cycles> time=<ms> data=<hex bytes>".
const char* fake_journal();
int fake_count(const char* function);
// Items handed out and not yet destroyed.
int fake_live_items();
}
