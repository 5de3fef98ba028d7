/*
 * Carries each export's request to the process's server object and brings the answer back in C
 * types. A glue operation takes a TkApiConnection, turns narrow texts into BSTRs, makes one server
 * call, stores its result in the caller's C_ApiCall and frees the BSTRs. The set and get
 * operations return whether the server was reached, so their callers read success from the record;
 * TkApiDispatchValues returns success itself. The rest frees the arrays handed to callers and
 * passes the module version to and from the registry.
 */
#include "api_frame.h"

#include "tkserver/toolkit.h"
#include "tkserver/toolkit_server.h"
#include "tkserver/transfer_client.h"

#include <cstdlib>
#include <cstring>

namespace tk {

TkApiConnection::TkApiConnection(C_ApiCall& record, bool check)
    : server_(TkToolkitServer().GetConnection(record, check)) {}

TkApiConnection::~TkApiConnection() {
    if (server_) TkToolkitServer().ReleaseConnection(server_);
}

namespace {

// A narrow text as a BSTR, freed when it goes.
struct WideText {
    plat::BSTR text = nullptr;
    explicit WideText(const char* narrow) : text(C_String(narrow ? narrow : "").AllocSysString()) {}
    ~WideText() { plat::sysFreeString(text); }
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;
};

} // namespace

// Keeps one byte for the terminator: "ABCDEFG" into size 5 gives n = 7, copied = 4 and "ABCD". A
// null text leaves an empty string. memmove allows source and buffer to overlap.
void TkApiCopyText(char* buffer, int32_t size, const char* text) {
    if (!buffer || size < 1) return;
    const size_t n = text ? std::strlen(text) : 0;
    const size_t copied = n < size_t(size) ? n : size_t(size) - 1;
    if (copied) std::memmove(buffer, text, copied);
    buffer[copied] = '\0';
}

bool TkApiSetValue(int32_t channel, int32_t command, int32_t value, C_ApiCall& record) {
    TkApiConnection server(record, false);
    if (!server) return false;
    record.SetHResult(uint32_t(server->SetValue(channel, command, value)));
    return true;
}

bool TkApiGetValue(int32_t channel, int32_t command, int32_t* value, C_ApiCall& record) {
    if (value) *value = 0;
    TkApiConnection server(record, false);
    if (!server) return false;
    // The server writes into a local, so a value left by a failed call never reaches the caller.
    int32_t v = 0;
    record.SetHResult(uint32_t(server->GetValue(channel, command, &v)));
    if (value && record.Succeeded()) *value = v;
    return true;
}

bool TkApiSetString(int32_t channel, int32_t command, const char* text, C_ApiCall& record) {
    TkApiConnection server(record, false);
    if (!server) return false;
    // A null text stays a null BSTR here, whereas TkApiDispatchValues turns it into an empty one.
    plat::BSTR wide = text ? C_String(text).AllocSysString() : nullptr;
    record.SetHResult(uint32_t(server->SetString(channel, command, wide)));
    plat::sysFreeString(wide);
    return true;
}

bool TkApiGetString(int32_t channel, int32_t command, char** out, C_ApiCall& record) {
    if (out) *out = nullptr;
    TkApiConnection server(record, false);
    if (!server) return false;
    plat::BSTR wide = nullptr;
    record.SetHResult(uint32_t(server->GetString(channel, command, &wide)));
    // The copy has to be made before the BSTR is freed below.
    if (out && record.Succeeded()) CTransferClient::CreateString(out, TkBstrToString(wide));
    plat::sysFreeString(wide);
    return true;
}

bool TkApiDispatchValues(int32_t channel, int32_t command, int32_t* value1, int32_t* value2,
                         int32_t* value3, const TkApiText& text1, const TkApiText& text2,
                         const TkApiText& text3, C_ApiCall& record) {
    TkApiConnection server(record, false);
    if (!server) return false;
    const TkApiText* texts[3] = {&text1, &text2, &text3};
    plat::BSTR wide[3];
    for (int i = 0; i < 3; ++i)
        wide[i] = C_String(texts[i]->text ? texts[i]->text : "").AllocSysString();
    // A value pointer the caller leaves out is sent as 0, and the number that comes back for it is
    // dropped.
    int32_t v1 = value1 ? *value1 : 0, v2 = value2 ? *value2 : 0, v3 = value3 ? *value3 : 0;
    record.SetHResult(uint32_t(
        server->DispatchValues(channel, command, &v1, &v2, &v3, &wide[0], &wide[1], &wide[2])));
    if (value1) *value1 = v1;
    if (value2) *value2 = v2;
    if (value3) *value3 = v3;
    const bool ok = record.Succeeded();
    for (int i = 0; i < 3; ++i) {
        // Only a buffer the export owns receives a text, and never more than it holds.
        if (ok && texts[i]->buffer)
            TkApiCopyText(texts[i]->buffer, texts[i]->size, TkBstrToString(wide[i]).GetData());
        // Freed after the call and on failure too, because the server gets the address of each
        // BSTR and may have put another one there.
        plat::sysFreeString(wide[i]);
    }
    return ok;
}

int32_t TkApiGetFilePath(int32_t id, C_String& out) {
    C_ApiCall record;
    CToolkitServer& registry = TkToolkitServer();
    const bool registered = registry.HasInstance();
    // Only a registration made here is undone at the end; one that existed before the call stays.
    if (!registered) registry.RegisterInstance();
    {
        // The inner block hands the connection back before the registry is released below.
        TkApiConnection server(record, false);
        if (server) {
            plat::BSTR path = nullptr;
            record.SetHResult(uint32_t(server->GetFilePath(id, &path)));
            if (record.Succeeded()) out = TkBstrToString(path);
            plat::sysFreeString(path);
        }
    }
    if (!registered) registry.Release();
    return record.GetPublicResult();
}

bool TkApiGetTranslation(int32_t id, const char* widget, C_String& out) {
    // Emptied first, so that out holds no old text when there is no configuration object.
    out.Empty();
    CConfigurationBase* configuration = TkApiConfiguration();
    return configuration && configuration->GetTranslation(id, widget, out, "");
}

void TkApiFreeDeviceArray(IDeviceData*** array) {
    if (!array || !*array) return;
    for (IDeviceData** p = *array; *p; ++p)
        delete *p;
    // The objects were freed with delete, but the array itself is C heap memory and needs free.
    std::free(*array);
    *array = nullptr;
}

void TkApiFreeInfoArray(IInformationData*** array) {
    if (!array || !*array) return;
    // The objects in such arrays are always information objects of this library.
    for (IInformationData** p = *array; *p; ++p) {
        auto* item = static_cast<CInformationData*>(*p);
        item->Clear();
        delete item;
    }
    std::free(*array);
    *array = nullptr;
}

uint32_t TkApiModuleVersion() {
    return TkToolkitServer().GetDllVersion();
}

void TkApiSetModuleVersion(uint32_t version) {
    TkToolkitServer().SetDllVersion(version);
}

} // namespace tk
