// Dumps of D-PDU API records into the API log, one line per field group.
#include <string>

#include <pducomparams/ComParamTable.h>

#include "pducore/Logger.h"
#include "pducore/NameTables.h"
#include "pducore/RecordBuilders.h"
#include "pducore/Text.h"

namespace pdu {

namespace {

// These two values select the element layout when dumpParamItem() walks a struct field.
constexpr uint32_t kCpstSession = PDU_CPST_SESSION_TIMING;
constexpr uint32_t kCpstAccess = PDU_CPST_ACCESS_TIMING;

const void* tagOf(const void* p) {
    return p;
}

} // namespace

// A null pointer and a count of zero give the same "prefix=NULL" line, so callers that need to
// tell them apart test the pointer first.
void CLogger::dumpBytes(uint32_t level, const char* prefix, uint32_t count, const uint8_t* bytes) {
    // The text is built only for a line that is written: every primitive and result passes here.
    if (!isEnabled(level)) return;
    if (!bytes || count == 0)
        log(level, "%s=NULL", prefix);
    else
        log(level, "%s=%s", prefix, formatBytes(bytes, count).c_str());
}

// Unlike dumpBytes(), this writes nothing for a null or empty array. The level is tested before
// formatLongs() runs, so a filtered line costs no text.
void CLogger::dumpLongs(uint32_t level, const char* prefix, uint32_t count,
                        const uint32_t* values) {
    if (values && count > 0 && isEnabled(level))
        log(level, "%s=%s", prefix, formatLongs(values, count).c_str());
}

void CLogger::dumpBool(uint32_t level, const char* prefix, bool flag) {
    // Both format strings take the same single argument, so choosing between them is enough.
    log(level, flag ? "%s=TRUE" : "%s=FALSE", prefix);
}

void CLogger::dumpResult(uint32_t level, const char* prefix, uint32_t result) {
    // Success and an empty event queue are ordinary outcomes and keep the caller's level. Every
    // other code is raised to error level, so a failure is not logged as quietly as the call it
    // belongs to.
    const uint32_t at =
        result == PDU_STATUS_NOERROR || result == PDU_ERR_EVENT_QUEUE_EMPTY ? level : kLevelError;
    log(at, "%s Result=%s (0x%02X)", prefix, nameOr(kErrorNames, result), result);
}

// "prefix is NULL" means that the record itself is absent; "prefix=NULL" from dumpBytes() means
// that the record is there but holds no flag bytes.
void CLogger::dumpFlagData(uint32_t level, const char* prefix, const PDU_FLAG_DATA* flags) {
    if (!flags) {
        log(level, "%s is NULL", prefix);
        return;
    }
    dumpBytes(level, prefix, flags->NumFlagBytes, flags->pFlagData);
}

void CLogger::dumpParamItem(uint32_t level, const char* prefix, const PDU_PARAM_ITEM* item) {
    if (!item) {
        log(level, "ComParam=NULL");
        return;
    }
    // An id at or beyond kNumComParams ends the dump here, before the name lookup and before the
    // data pointer is read.
    if (item->ComParamId >= kNumComParams) {
        log(level, "%s invalid parameters", prefix);
        return;
    }
    log(level, "%s '%s', Id=%d, DataType='%s', Class='%s'", prefix, comParamName(item->ComParamId),
        int(item->ComParamId), nameOr(kParamTypeNames, item->ComParamDataType),
        nameOr(kParamClassNames, item->ComParamClass));
    const void* data = item->pComParamData;
    if (!data) {
        log(level, "%s ParamData is NULL", prefix);
        return;
    }
    // The data pointer has no type of its own, so ComParamDataType decides how many bytes are read
    // through it and must agree with what was stored there. Unsigned values are printed in hex at
    // their full width, so a 16-bit 5 shows as 0x0005; signed values are printed in decimal.
    switch (item->ComParamDataType) {
    case PDU_PT_UNUM8:
        log(level, "%sData=0x%02X", prefix, *static_cast<const uint8_t*>(data));
        break;
    case PDU_PT_SNUM8:
        log(level, "%sData=%d", prefix, *static_cast<const int8_t*>(data));
        break;
    case PDU_PT_UNUM16:
        log(level, "%sData=0x%04X", prefix, *static_cast<const uint16_t*>(data));
        break;
    case PDU_PT_SNUM16:
        log(level, "%sData=%d", prefix, *static_cast<const int16_t*>(data));
        break;
    case PDU_PT_UNUM32:
        log(level, "%sData=0x%08X", prefix, *static_cast<const uint32_t*>(data));
        break;
    case PDU_PT_SNUM32:
        log(level, "%sData=%d", prefix, *static_cast<const int32_t*>(data));
        break;
    // For the field types, the pointer leads to a small header that holds a count and a second
    // pointer, and that inner pointer needs its own null test.
    case PDU_PT_BYTEFIELD: {
        const auto* f = static_cast<const PDU_PARAM_BYTEFIELD_DATA*>(data);
        if (!f->pDataArray)
            log(level, "%s DataArray is NULL", prefix);
        else
            dumpBytes(level, "Data", f->ParamActLen, f->pDataArray);
        break;
    }
    // An empty long field leaves no data line, because dumpLongs() skips a count of zero, whereas
    // an empty byte field shows as "Data=NULL".
    case PDU_PT_LONGFIELD: {
        const auto* f = static_cast<const PDU_PARAM_LONGFIELD_DATA*>(data);
        if (!f->pDataArray)
            log(level, "%s DataArray is NULL", prefix);
        else
            dumpLongs(level, "Data", f->ParamActLen, f->pDataArray);
        break;
    }
    // One ComParamStructType applies to the whole array. It has to be known before indexing,
    // because the cast sets the size of each step through the untyped array. For a type other than
    // the two below, the loop writes nothing.
    case PDU_PT_STRUCTFIELD: {
        const auto* f = static_cast<const PDU_PARAM_STRUCTFIELD_DATA*>(data);
        if (!f->pStructArray) {
            log(level, "%s StructArray is NULL", prefix);
            break;
        }
        for (uint32_t i = 0; i < f->ParamActEntries; ++i) {
            if (f->ComParamStructType == kCpstSession) {
                const auto& e =
                    static_cast<const PDU_PARAM_STRUCT_SESS_TIMING*>(f->pStructArray)[i];
                // The index counts from 0 here, so two entries appear as 0/2 and 1/2, while the
                // resource and module lists further down count from 1.
                log(level, "Session timing parameter structure %d/%d", int(i),
                    int(f->ParamActEntries));
                log(level,
                    "Session: %d, P2Max_high=%d, P2Max_low=%d, P2Star_high=%d, P2Star_low=%d",
                    e.session, e.P2Max_high, e.P2Max_low, e.P2Star_high, e.P2Star_low);
            } else if (f->ComParamStructType == kCpstAccess) {
                const auto& e =
                    static_cast<const PDU_PARAM_STRUCT_ACCESS_TIMING*>(f->pStructArray)[i];
                log(level, "Access timing parameter structure %d/%d", int(i),
                    int(f->ParamActEntries));
                log(level, "P2Min=%d, P2Max=%d, P3Min=%d, P3Max=%d, P4Min=%d, TimingSet=%d",
                    e.P2Min, e.P2Max, e.P3Min, e.P3Max, e.P4Min, e.TimingSet);
            }
        }
        break;
    }
    // Other data types get only the header line written above, since nothing here says how to read
    // their data.
    default:
        break;
    }
}

// A null response is skipped without a line.
void CLogger::dumpExpectedResponse(uint32_t level, const char* prefix, const PDU_EXP_RESP_DATA* r) {
    if (!r) return;
    log(level, "%s: ResponseType=0x%02X, AcceptanceId=0x%02X, NumMaskPatternBytes=%d", prefix,
        r->ResponseType, r->AcceptanceId, int(r->NumMaskPatternBytes));
    dumpLongs(level, "ExpectedResponseArray.UniqueRespIds   ", r->NumUniqueRespIds,
              r->pUniqueRespIds);
    // Mask and pattern share one count, so both arrays must hold NumMaskPatternBytes bytes. A
    // count of zero prints both as NULL.
    dumpBytes(level, "ExpectedResponseArray.MaskData   ", r->NumMaskPatternBytes, r->pMaskData);
    dumpBytes(level, "ExpectedResponseArray.PatternData", r->NumMaskPatternBytes, r->pPatternData);
}

void CLogger::dumpCopCtrlData(uint32_t level, const char* prefix, const PDU_COP_CTRL_DATA* c) {
    // Every line of it is at `level`: nothing to walk when that is filtered (every start).
    if (!c || !isEnabled(level)) return;
    log(level, "%s Time=%d, NumSendCycles=%d, NumReceiveCycles=%d, TempParamUpdate=0x%02X", prefix,
        int(c->Time), c->NumSendCycles, c->NumReceiveCycles, c->TempParamUpdate);
    dumpFlagData(level, "CopCtrlData.TxFlag", &c->TxFlag);
    // The count is logged before the array pointer is tested, so a count without an array can
    // still be seen in the log.
    log(level, "CopCtrlData.NumPossibleExpectedResponses=%d", int(c->NumPossibleExpectedResponses));
    if (c->pExpectedResponseArray)
        for (uint32_t i = 0; i < c->NumPossibleExpectedResponses; ++i)
            dumpExpectedResponse(level, "CopCtrlData ExpectedResponse",
                                 &c->pExpectedResponseArray[i]);
}

// Logs the entry's response identifier and then passes its parameters one by one to
// dumpParamItem(), which copes with each parameter's own type and missing data.
void CLogger::dumpUniqueRespData(uint32_t level, const char* prefix,
                                 const PDU_ECU_UNIQUE_RESP_DATA* d) {
    if (!d) return;
    log(level, "%s.UniqueRespIdentifier=0x%02X, NumParamItem=%d", prefix, d->UniqueRespIdentifier,
        int(d->NumParamItems));
    if (d->pParams)
        for (uint32_t i = 0; i < d->NumParamItems; ++i)
            dumpParamItem(level, "UniqueRespData.Param", &d->pParams[i]);
}

// Top of a three-level walk: the table, its entries through dumpUniqueRespData(), and their
// parameters through dumpParamItem(). A null array at any of these levels ends only that branch.
void CLogger::dumpUniqueRespIdTable(uint32_t level, const char* prefix,
                                    const PDU_UNIQUE_RESP_ID_TABLE_ITEM* t) {
    if (!t) return;
    log(level, "%s.NumEntries=%d", prefix, int(t->NumEntries));
    if (t->pUniqueData)
        for (uint32_t i = 0; i < t->NumEntries; ++i)
            dumpUniqueRespData(level, "UniqueRespIdTable.UniqueRespData", &t->pUniqueData[i]);
}

// Status items carry a single number rather than a record. Its value is printed beside the name,
// so a code can be identified even when the name table does not help.
void CLogger::dumpStatusData(uint32_t level, const char* prefix, const UNUM32* status) {
    if (!status)
        log(level, "%s StatusData is Null", prefix);
    else
        log(level, "%s.Status=%s (0x%02X)", prefix, nameOr(kStatusNames, *status), *status);
}

void CLogger::dumpInfoData(uint32_t level, const char* prefix, const PDU_INFO_DATA* info) {
    if (!info)
        log(level, "%s InfoData is Null", prefix);
    else
        log(level, "%s.InfoCode=%s (0x%02X), ExtraInfoData=0x%02X", prefix,
            nameOr(kInfoNames, info->InfoCode), info->InfoCode, info->ExtraInfoData);
}

// Event error codes are looked up in kEventErrorNames, not in the kErrorNames table that
// dumpResult() uses for the return codes of calls. The two must not be swapped, or a number would
// get the name of another error.
void CLogger::dumpErrorData(uint32_t level, const char* prefix, const PDU_ERROR_DATA* error) {
    if (!error)
        log(level, "%s ErrorData is Null", prefix);
    else
        log(level, "%s.ErrorCode=%s (0x%02X), ExtraErrorInfoId=0x%02X", prefix,
            nameOr(kEventErrorNames, error->ErrorCodeId), error->ErrorCodeId,
            error->ExtraErrorInfoId);
}

void CLogger::dumpResultData(uint32_t level, const char* prefix, const PDU_RESULT_DATA* r) {
    if (!r || !isEnabled(level)) return; // as above: every result passes here
    log(level,
        "%s UniqueRespIdentifier=0x%02X, AcceptanceId=0x%02X, TxMsgDoneTimestamp=%d, "
        "StartMsgTimestamp=%d, NumDataBytes=%d",
        prefix, r->UniqueRespIdentifier, r->AcceptanceId, int(r->TxMsgDoneTimestamp),
        int(r->StartMsgTimestamp), int(r->NumDataBytes));
    dumpFlagData(level, "ResultData.RxFlag", &r->RxFlag);
    dumpFlagData(level, "ResultData.TimestampFlags", &r->TimestampFlags);
    // The extra info is optional and leaves no line when absent. When present, header and footer
    // each get a line, even if one of them is empty and prints as NULL.
    if (r->pExtraInfo) {
        dumpBytes(level, "Result ExtraInfo Header", r->pExtraInfo->NumHeaderBytes,
                  r->pExtraInfo->pHeaderBytes);
        dumpBytes(level, "Result ExtraInfo Footer", r->pExtraInfo->NumFooterBytes,
                  r->pExtraInfo->pFooterBytes);
    }
    dumpBytes(level, "Result DataBytes", r->NumDataBytes, r->pDataBytes);
}

// Writes one header line for the item and hands its payload to the dump that fits the item type. A
// null item is reported at debug level, whatever level the caller passed.
void CLogger::dumpEventItem(uint32_t level, const char* prefix, const PDU_EVENT_ITEM* item) {
    if (!item) {
        log(kLevelDebug, "EventItem is NULL");
        return;
    }
    // A known item writes only at `level`; every item the application takes passes here.
    const T_PDU_IT t = item->ItemType;
    const bool known =
        t == PDU_IT_RESULT || t == PDU_IT_STATUS || t == PDU_IT_ERROR || t == PDU_IT_INFO;
    // An unknown type goes on even when the level is filtered, because the default branch below
    // reports it at error level. Returning early for it too would hide that report.
    if (known && !isEnabled(level)) return;
    // The tag is an opaque pointer: it is printed as a number for matching log lines and is never
    // followed.
    log(level, "%s ItemType=%s (0x%02X), hCop=0x%02X, pCoPTag=0x%02lX, Timestamp=%u", prefix,
        nameOr(kItemTypeNames, item->ItemType), item->ItemType, item->hCop,
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(tagOf(item->pCoPTag))),
        item->Timestamp);
    // ItemType is the only hint to what pData points at, so each cast must stay paired with its
    // type. A null payload is left to the called dump: dumpResultData() skips it silently, the
    // other three write a line.
    switch (item->ItemType) {
    case PDU_IT_RESULT:
        dumpResultData(level, "EventItem", static_cast<const PDU_RESULT_DATA*>(item->pData));
        break;
    case PDU_IT_STATUS:
        dumpStatusData(level, "EventItem", static_cast<const UNUM32*>(item->pData));
        break;
    case PDU_IT_ERROR:
        dumpErrorData(level, "EventItem", static_cast<const PDU_ERROR_DATA*>(item->pData));
        break;
    case PDU_IT_INFO:
        dumpInfoData(level, "EventItem", static_cast<const PDU_INFO_DATA*>(item->pData));
        break;
    default:
        log(kLevelError, "Invalid event item type (0x%02X)", item->ItemType);
        break;
    }
}

// Four numbers are packed into one value, one byte each with the highest first: 0x02010003 prints
// as 02.01.00.03. The shifts bind tighter than the masks, so v >> 16 & 0xFF takes the third byte
// from the bottom.
void CLogger::dumpVersionNumber(uint32_t level, const char* prefix, const char* field, uint32_t v) {
    log(level, "%s.%s=%02d.%02d.%02d.%02d", prefix, field, int(v >> 24), int(v >> 16 & 0xFF),
        int(v >> 8 & 0xFF), int(v & 0xFF));
}

// The top byte counts years from 1970, the next two are printed as they are, and the lowest is the
// week. So 0x36051214 prints as 05/18/2024, Week 20, and the last year that fits is 2225.
void CLogger::dumpDate(uint32_t level, const char* prefix, const char* field, uint32_t d) {
    const int week = int(d & 0xFF);
    // A week of 0 means that none is given, so that part of the text is left out.
    if (week)
        log(level, "%s.%s=%02d/%02d/%04d, Week %d", prefix, field, int(d >> 16 & 0xFF),
            int(d >> 8 & 0xFF), 1970 + int(d >> 24), week);
    else
        log(level, "%s.%s=%02d/%02d/%04d", prefix, field, int(d >> 16 & 0xFF), int(d >> 8 & 0xFF),
            1970 + int(d >> 24));
}

// Goes through the record field by field, with packed versions sent to dumpVersionNumber() and
// packed dates to dumpDate(), so all of them are decoded by the same byte rules.
void CLogger::dumpVersionData(uint32_t level, const char* prefix, const PDU_VERSION_DATA* v) {
    if (!v) {
        log(level, "pVersionData=NULL");
        return;
    }
    // Texts of the record need not be terminated: print at most their room.
    dumpVersionNumber(level, prefix, "MVCI_Part1StandardVersion", v->MVCI_Part1StandardVersion);
    dumpVersionNumber(level, prefix, "MVCI_Part2StandardVersion", v->MVCI_Part2StandardVersion);
    log(level, "%s.HwSerialNumber=%d", prefix, int(v->HwSerialNumber));
    log(level, "%s.HwName=%.64s", prefix, v->HwName);
    dumpVersionNumber(level, prefix, "HwVersion", v->HwVersion);
    dumpDate(level, prefix, "HwDate", v->HwDate);
    log(level, "%s.HwInterface=%d", prefix, int(v->HwInterface));
    log(level, "%s.FwName=%.64s", prefix, v->FwName);
    dumpVersionNumber(level, prefix, "FwVersion", v->FwVersion);
    dumpDate(level, prefix, "FwDate", v->FwDate);
    log(level, "%s.VendorName=%.64s", prefix, v->VendorName);
    log(level, "%s.PDUApiSwName=%.64s", prefix, v->PDUApiSwName);
    dumpVersionNumber(level, prefix, "PDUApiSwVersion", v->PDUApiSwVersion);
    dumpDate(level, prefix, "PDUApiSwDate", v->PDUApiSwDate);
}

// Each of the three pointers is tested on its own, so one missing value does not hide the others.
// The "(Pointer)=NULL" wording keeps an absent value distinct from a value of zero.
void CLogger::dumpStatus(uint32_t level, const char* prefix, const T_PDU_STATUS* status,
                         const UNUM32* timestamp, const UNUM32* extra) {
    if (status)
        log(level, "%s.StatusCode=%s (0x%02X)", prefix, nameOr(kStatusNames, *status), *status);
    else
        log(level, "%s.StatusCode(Pointer)=NULL", prefix);
    if (timestamp)
        log(level, "%s.Timestamp=%u", prefix, *timestamp);
    else
        log(level, "%s.Timestamp(Pointer)=NULL", prefix);
    if (extra)
        log(level, "%s.ExtraInfo=0x%02X", prefix, *extra);
    else
        log(level, "%s.ExtraInfo(Pointer)=NULL", prefix);
}

// Follows the pattern of dumpStatus() with four independent pointers, and takes the code's name
// from the event error table, as dumpErrorData() does.
void CLogger::dumpLastError(uint32_t level, const char* prefix, const T_PDU_ERR_EVT* code,
                            const UNUM32* hCoP, const UNUM32* timestamp, const UNUM32* extra) {
    if (code)
        log(level, "%s.ErrorCode=%s (0x%02X)", prefix, nameOr(kEventErrorNames, *code), *code);
    else
        log(level, "%s.ErrorCode(Pointer)=NULL", prefix);
    if (hCoP)
        log(level, "%s.hCoP=0x%02X", prefix, *hCoP);
    else
        log(level, "%s.hCoP(Pointer)=NULL", prefix);
    if (timestamp)
        log(level, "%s.Timestamp=%u", prefix, *timestamp);
    else
        log(level, "%s.Timestamp(Pointer)=NULL", prefix);
    if (extra)
        log(level, "%s.ExtraErrorInfo=0x%02X", prefix, *extra);
    else
        log(level, "%s.ExtraErrorInfo(Pointer)=NULL", prefix);
}

void CLogger::dumpResourceStatus(uint32_t level, const char* prefix, const PDU_RSC_STATUS_ITEM* s) {
    if (!s) {
        log(level, "ResourceStatus(Pointer)=NULL");
        return;
    }
    log(level, "%s.ItemType=%s (0x%02X)", prefix, nameOr(kItemTypeNames, s->ItemType), s->ItemType);
    log(level, "%s.NumEntries=%d", prefix, int(s->NumEntries));
    // A null array ends the dump without a line of its own; the NumEntries line above is then the
    // last one written.
    if (!s->pResourceStatusData) return;
    for (uint32_t i = 0; i < s->NumEntries; ++i) {
        const PDU_RSC_STATUS_DATA& e = s->pResourceStatusData[i];
        // Entries are numbered from 1 in the log, so Data[1] is array index 0.
        log(level, "%s.Data[%d].hMod=0x%02X", prefix, int(i + 1), e.hMod);
        log(level, "%s.Data[%d].ResourceId=0x%02X", prefix, int(i + 1), e.ResourceId);
        log(level, "%s.Data[%d].ResourceStatus=0x%02X", prefix, int(i + 1), e.ResourceStatus);
    }
}

void CLogger::dumpResourceData(uint32_t level, const char* prefix, const PDU_RSC_DATA* d) {
    if (!d) {
        log(level, "RscData(Pointer)=NULL");
        return;
    }
    log(level, "%s.BusTypeId=%s (0x%02X)", prefix, nameOr(kBusTypeNames, d->BusTypeId),
        d->BusTypeId);
    log(level, "%s.ProtocolId=%s (0x%02X)", prefix, nameOr(kProtocolNames, d->ProtocolId),
        d->ProtocolId);
    log(level, "%s.NumPinData=%d", prefix, int(d->NumPinData));
    // Reported even when NumPinData is 0, so a resource without pins and without an array still
    // gets this line.
    if (!d->pDLCPinData) {
        log(level, "RscData.DLCPinData(Pointer)=NULL");
        return;
    }
    for (uint32_t i = 0; i < d->NumPinData; ++i) {
        log(level, "%s.PinData[%d].DLCPinNumber=%d", prefix, int(i + 1),
            int(d->pDLCPinData[i].DLCPinNumber));
        // The type number is in decimal here, unlike the bus and protocol numbers above, which are
        // in hex.
        log(level, "%s.PinData[%d].DLCPinTypeId=%s (%d)", prefix, int(i + 1),
            nameOr(kPinTypeNames, d->pDLCPinData[i].DLCPinTypeId),
            int(d->pDLCPinData[i].DLCPinTypeId));
    }
}

void CLogger::dumpResourceIdList(uint32_t level, const char* prefix, const PDU_RSC_ID_ITEM* l) {
    if (!l) {
        log(level, "ResourceIdList(Pointer)=NULL");
        return;
    }
    log(level, "%s.ItemType=%s (0x%02X)", prefix, nameOr(kItemTypeNames, l->ItemType), l->ItemType);
    log(level, "%s.NumModules=%d", prefix, int(l->NumModules));
    if (!l->pResourceIdDataArray) {
        log(level, "ResourceIdList.ResourceIdDataArray(Pointer)=NULL");
        return;
    }
    for (uint32_t i = 0; i < l->NumModules; ++i) {
        const PDU_RSC_ID_ITEM_DATA& m = l->pResourceIdDataArray[i];
        log(level, "ResourceIdList.DataArray[%d].hMod=0x%02X", int(i + 1), m.hMod);
        log(level, "ResourceIdList.DataArray[%d].NumIds=%d", int(i + 1), int(m.NumIds));
        // Moves on to the next module instead of returning, because a module without an id array
        // says nothing about the modules after it.
        if (!m.pResourceIdArray) {
            log(level, "ResourceIdDataArray[%d].ResourceIdArray(Pointer)=NULL", int(i + 1));
            continue;
        }
        // The module number has to be part of the prefix, since dumpLongs() writes the whole line
        // itself. For i = 1 this gives ResourceIdList.DataArray[2].ResourceIdArray. The string is
        // a named local so that c_str() stays valid during the call.
        const std::string p =
            "ResourceIdList.DataArray[" + std::to_string(i + 1) + "].ResourceIdArray";
        dumpLongs(level, p.c_str(), m.NumIds, m.pResourceIdArray);
    }
}

// Only the type and count lines carry the caller's prefix; the entry lines start with the fixed
// name RscConflictData.
void CLogger::dumpConflictList(uint32_t level, const char* prefix, const PDU_RSC_CONFLICT_ITEM* l) {
    if (!l) {
        log(level, "ConflictList(Pointer)=NULL");
        return;
    }
    log(level, "%s.ItemType=%s (0x%02X)", prefix, nameOr(kItemTypeNames, l->ItemType), l->ItemType);
    log(level, "%s.NumEntries=%d", prefix, int(l->NumEntries));
    if (!l->pRscConflictData) {
        log(level, "ConflictList.RscConflictData(Pointer)=NULL");
        return;
    }
    for (uint32_t i = 0; i < l->NumEntries; ++i) {
        log(level, "RscConflictData[%d].hMod=0x%02X", int(i + 1), l->pRscConflictData[i].hMod);
        log(level, "RscConflictData[%d].ResourceId=0x%02X", int(i + 1),
            l->pRscConflictData[i].ResourceId);
    }
}

void CLogger::dumpModuleIdList(uint32_t level, const char* prefix, const PDU_MODULE_ITEM* l) {
    if (!l) {
        log(level, "ModuleIdList(Pointer)=NULL");
        return;
    }
    log(level, "%s.ItemType=%s (0x%02X)", prefix, nameOr(kItemTypeNames, l->ItemType), l->ItemType);
    log(level, "%s.NumEntries=%d", prefix, int(l->NumEntries));
    if (!l->pModuleData) {
        log(level, "ModuleIdList.ModuleData(Pointer)=NULL");
        return;
    }
    for (uint32_t i = 0; i < l->NumEntries; ++i) {
        const PDU_MODULE_DATA& m = l->pModuleData[i];
        // One-based entry number, worked out once for the five lines of this module.
        const int n = int(i + 1);
        log(level, "ModuleData[%d].ModuleTypeId=%d", n, int(m.ModuleTypeId));
        log(level, "ModuleData[%d].hMod=0x%02X", n, m.hMod);
        // A null text is replaced before it reaches %s, where a null pointer would be undefined
        // behaviour. The texts are printed without a length limit, so they must be terminated.
        log(level, "ModuleData[%d].VendorModuleName=%s", n,
            m.pVendorModuleName ? m.pVendorModuleName : "(null)");
        log(level, "ModuleData[%d].VendorAdditionalInfo=%s", n,
            m.pVendorAdditionalInfo ? m.pVendorAdditionalInfo : "(null)");
        log(level, "ModuleData[%d].ModuleStatus=%s (0x%02X)", n,
            nameOr(kStatusNames, m.ModuleStatus), m.ModuleStatus);
    }
}

// Logs the input or output item of an IOCTL. The item and its pData are tested separately, so the
// log shows which of the two was missing, and the casts below can rely on a pointer that is not
// null.
void CLogger::dumpIoCtlData(uint32_t level, const char* prefix, const PDU_DATA_ITEM* item) {
    if (!item) {
        log(level, "Pointer %s=NULL", prefix);
        return;
    }
    if (!item->pData) {
        log(level, "Pointer %s.pData=NULL", prefix);
        return;
    }
    switch (item->ItemType) {
    case PDU_IT_IO_UNUM32:
        log(level, "IOCTL ItemType PDU_IT_IO_UNUM32, %s=0x%02X", prefix,
            *static_cast<const UNUM32*>(item->pData));
        break;
    case PDU_IT_IO_PROG_VOLTAGE: {
        const auto* v = static_cast<const PDU_IO_PROG_VOLTAGE_DATA*>(item->pData);
        log(level, "IOCTL ItemType PDU_IT_IO_PROG_VOLTAGE, %s.ProgVoltage_mv=%d, %s.PinOnDLC=%d",
            prefix, int(v->ProgVoltage_mv), prefix, int(v->PinOnDLC));
        break;
    }
    case PDU_IT_IO_BYTEARRAY: {
        const auto* b = static_cast<const PDU_IO_BYTEARRAY_DATA*>(item->pData);
        // Tested here although dumpBytes() accepts null, so that a missing array is worded
        // differently from one with a DataSize of 0.
        if (!b->pData)
            log(level, "Pointer %s.ByteArray.pData=NULL", prefix);
        else
            dumpBytes(level, prefix, b->DataSize, b->pData);
        break;
    }
    case PDU_IT_IO_FILTER: {
        const auto* f = static_cast<const PDU_IO_FILTER_LIST*>(item->pData);
        // Only the number of filters is logged; the pointer is tested but the filter entries are
        // not read.
        if (!f->pFilterData)
            log(level, "Pointer %s.pFilterData=NULL", prefix);
        else
            log(level, "%s.NumFilterEntries=%d", prefix, int(f->NumFilterEntries));
        break;
    }
    case PDU_IT_IO_EVENT_QUEUE_PROPERTY: {
        const auto* q = static_cast<const PDU_IO_EVENT_QUEUE_PROPERTY_DATA*>(item->pData);
        log(level,
            "IOCTL ItemType PDU_IT_IO_EVENT_QUEUE_PROPERTY %s.QueueSize=%d, %s.QueueMode=%s "
            "(0x%02X)",
            prefix, int(q->QueueSize), prefix, nameOr(kQueueModeNames, q->QueueMode), q->QueueMode);
        break;
    }
    case PDU_IT_IO_VEHICLE_ID_REQUEST: {
        const auto* v = static_cast<const PDU_IO_VEHICLE_ID_REQUEST_DATA*>(item->pData);
        log(level, "IOCTL ItemType PDU_IT_IO_VEHICLE_ID_REQUEST");
        log(level, "%s.PreselectionMode=%d", prefix, int(v->PreselectionMode));
        // With mode 0 the value is left out altogether, even if a pointer is set. For other modes
        // a missing value is reported as NULL.
        if (v->PreselectionMode != 0) {
            if (v->PreselectionValue)
                log(level, "%s.PreselectionValue=%s", prefix, v->PreselectionValue);
            else
                log(level, "%s.PreselectionValue=NULL", prefix);
        }
        log(level, "%s.CombinationMode=%d", prefix, int(v->CombinationMode));
        log(level, "%s.VehicleDiscoveryTime=%d", prefix, int(v->VehicleDiscoveryTime));
        log(level, "%s.NumDestinationAddresses=%d", prefix, int(v->NumDestinationAddresses));
        // The null test sits in the loop condition, so a null array with a count above 0 gives no
        // address lines and is not read.
        for (uint32_t i = 0; v->pDestinationAddresses && i < v->NumDestinationAddresses; ++i) {
            const PDU_IP_ADDR_INFO& a = v->pDestinationAddresses[i];
            log(level, "%s.DestinationAddress[%d].IpVersion=%d", prefix, int(i + 1),
                int(a.IpVersion));
            // The temporary string from ipAddressText() lives until the end of the full statement,
            // so its c_str() is valid for the whole log() call.
            log(level, "%s.DestinationAddress[%d].Address=%s", prefix, int(i + 1),
                ipAddressText(a).c_str());
        }
        break;
    }
    // An unknown type is logged at the caller's level, not at error level as in dumpEventItem().
    default:
        log(level, "%s: Unknown item type (0x%02X)", prefix, item->ItemType);
        break;
    }
}

void CLogger::dumpCllCreateFlag(const PDU_FLAG_DATA* flags) {
    dumpFlagData(kLevelDebug, "CllCreateFlag", flags);
    // The two modes are bits of the first flag byte, so that byte must exist before it is read. A
    // first byte of 0xC0 logs both as TRUE, 0x40 only ChecksumMode; any further bytes appear just
    // in the raw dump above.
    if (flags && flags->NumFlagBytes > 0 && flags->pFlagData) {
        dumpBool(kLevelDebug, "CllCreateFlag.RawMode", flags->pFlagData[0] & 0x80);
        dumpBool(kLevelDebug, "CllCreateFlag.ChecksumMode", flags->pFlagData[0] & 0x40);
    }
}

// levelName is text about the callback, printed inside the line, and hides the static method of
// the same name here. The line itself is logged at debug level, with both tags shown as plain
// numbers that are not followed.
void CLogger::logCallback(const char* levelName, uint32_t hMod, uint32_t hCll, const void* cllTag,
                          const void* apiTag) {
    log(kLevelDebug,
        "Executing callback (Level=%s, hMod=0x%02X, hCll=0x%02X, pCllTag=0x%02lX, pAPITag=0x%02lX)",
        levelName, hMod, hCll, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cllTag)),
        static_cast<unsigned long>(reinterpret_cast<uintptr_t>(apiTag)));
}

} // namespace pdu
