// The language part of the settings: the language file, its built-in texts and the lookups.
#include "tkcommon/configuration_base.h"

#include "tkcommon/tk_trace.h"
#include "tkcommon/tk_xml.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace tk {
namespace {

// A text that ReadLanguageFile adds when the language file gives none for this category and key.
// The umlaut is written as a byte escape, so the encoding of the source file can't change it.
struct BuiltIn {
    int32_t category;
    const char* key;
    const char* text; // Windows-1252
};

// Texts the toolkit shows even without a language file; they are marked "tbt:".
constexpr BuiltIn kBuiltIns[] = {
    {2, "General/Menu_Selection", "Selektion"},
    {2, "General/Menu_Administration", "Administration"},
    {2, "General/Menu_NetworkMode", "WLan-Mode"},
    {2, "General/Menu_ConfigShow", "Konfiguration anzeigen"},
    {2, "General/Menu_ConfigHide", "Konfiguration schliessen"},
    {2, "General/Menu_Exit", "Toolkit beenden"},
    {2, "General/Device_Multiplexer", "Multiplexer"},
    {2, "General/Device_VCI", "Osprey"},
    {2, "General/Device_Podlink", "Podlink"},
    {2, "General/Title_PodlinkToolkit", "Podlink Toolkit"},
    {2, "General/Title_Toolkit", "Toolkit"},
    {2, "General/Title_Selection", "Auswahl"},
    {2, "General/Info_Device_Short", "Podlink Nr: %s SN: %s"},
    {2, "General/Text_Encoding_WEP", "WEP"},
    {2, "General/Text_Encoding_WEP64", "WEP64"},
    {2, "General/Text_Encoding_WEP128", "WEP128"},
    {2, "General/Text_Encoding_WEP256", "WEP256"},
    {2, "General/Text_Encoding_WPA", "WPA"},
    {2, "General/Text_Encoding_WPA2", "WPA2"},
    {2, "General/Text_Encoding_Hex", "Hex"},
    {2, "General/Text_Encoding_Ascii", "ASCII"},
    {2, "General/Text_Encoding_WEP_HEX", "WEP / Hex"},
    {2, "General/Text_Encoding_WEP_ASCII", "WEP / ASCII"},
    {2, "General/Text_Encoding_WPA_HEX", "WPA / Hex"},
    {2, "General/Text_Encoding_WPA_ASCII", "WPA / ASCII"},
    {2, "General/Text_Encoding_WPA2_HEX", "WPA2 / Hex"},
    {2, "General/Text_Encoding_WPA2_ASCII", "WPA2 / ASCII"},
    {2, "General/NoDeviceAvailable", "Es ist kein Ger\xE4t erreichbar"},
    {2, "General/Cable", "Kabel"},
    {2, "General/Static_File", "Datei"},
    {2, "General/Static_Date", "Datum"},
    {2, "Information/Static_SwKastor", "Kastor"},
    {3, "SelfTestResultCodes/0", "Test is in progress"},
    {3, "SelfTestResultCodes/1", "MUX Hardware OK"},
    {3, "SelfTestResultCodes/2", "MUX Hardware defect"},
    {3, "SelfTestResultCodes/3", "Further testing required"},
    {3, "SelfTestResultCodes/4", "Internal Error (Toolkit Error)"},
    {3, "SelfTestResultCodes/5", "Communication problem between MUX and Pod tester"},
    {3, "SelfTestResultCodes/6", "Selected Pod-Vonda is already busy (not connectible)"},
    {3, "SelfTestResultCodes/7", "The test adapter is not plugged"},
    {3, "SelfTestResultCodes/8", "invalid (internal)"}};

struct MessageKey {
    int32_t id;
    const char* key;
};

// Numeric message ids and the keys of their texts. The ids have gaps: 268 to 271 are absent, so
// GetTranslation answers them with the caller's fallback and false.
constexpr MessageKey kMessageKeys[] = {
    {256, "AutomaticUpdate/Automatic_Update"},
    {257, "AutomaticUpdate/Button_OK"},
    {258, "AutomaticUpdate/Button_Cancel"},
    {259, "AutomaticUpdate/Button_Retry"},
    {260, "AutomaticUpdate/please_wait_while_podcomm_is_booting"},
    {261, "AutomaticUpdate/Static_Information"},
    {262, "AutomaticUpdate/update_finished"},
    {263, "AutomaticUpdate/Message_ImportantUpdate1"},
    {264, "AutomaticUpdate/Message_ImportantUpdate2"},
    {265, "AutomaticUpdate/Message_ImportantUpdate3"},
    {266, "AutomaticUpdate/Message_ImportantUpdate4"},
    {267, "AutomaticUpdate/Message_ImportantUpdate5"},
    {272, "General/Message_ToolkitWarning"},
    {273, "General/Message_RemoteConnect"},
    {274, "General/Message_DoYouWantToContinue"}};

struct EnumGroup {
    const char* type;
    const char* group;
};

// Second name under which GetEnumSection looks for a type's texts when its own name finds none. A
// type that isn't listed is looked up under its own name only.
constexpr EnumGroup kEnumGroups[] = {{"Vonda_eErrorCode", "PodVondaErrorCodes"},
                                     {"Vonda_ePartType", "VCIPartType"},
                                     {"Vonda_eWorkingState", "PodVondaWorkingState"},
                                     {"Vonda_eAccessMediumType", "VCIAccessMediumType"},
                                     {"Vonda_eConfigurationState", "PodVondaConfigurationState"},
                                     {"Vonda_eToolkitState", "PodVondaToolkitState"},
                                     {"Vonda_eWLANMode", "WLANMode"},
                                     {"Vonda_eSelfTestResultCodes", "eSelfTestResultCodes"}};

// Adds the elements at path and their siblings, keyed by their "id"; with prefixed, path names
// the groups and child their entries, keyed "group id/entry id".
void addGroup(C_TextTable& table, TkXmlDocument* doc, int32_t category, const char* path,
              const char* child, bool prefixed) {
    // Without prefixed this loop runs once, because the inner loop then walks the siblings itself;
    // with it, each group gets its own pass.
    for (int32_t group = TkXmlFindPath(doc, 0, path); group >= 0;
         group = prefixed ? TkXmlNextSibling(doc, group) : -1) {
        const C_String prefix =
            prefixed ? C_String(TkXmlGetValue(doc, TkXmlGetAttribute(doc, group, "id")))
                     : C_String();
        const int32_t first = prefixed ? TkXmlFindPath(doc, group, child) : group;
        // Only the children of this group: the search would run on into later groups.
        int32_t end = group;
        // Finds the node that closes this group by counting starts and ends from the group's own
        // start. For start, start, end, end the depth goes 1, 2, 1, 0, and the fourth node is the
        // limit. A group without entries needs this most, since first may then lie in the next
        // group.
        if (prefixed) {
            long depth = 0;
            for (size_t i = size_t(group); i < doc->nodes.size(); ++i) {
                if (doc->nodes[i].kind == kXmlStart) ++depth;
                if (doc->nodes[i].kind == kXmlEnd && --depth == 0) {
                    end = int32_t(i);
                    break;
                }
            }
            if (end == group) end = int32_t(doc->nodes.size());
        }
        for (int32_t e = first; e >= 0 && (!prefixed || e < end); e = TkXmlNextSibling(doc, e)) {
            const C_String id(TkXmlGetValue(doc, TkXmlGetAttribute(doc, e, "id")));
            C_String key = prefix;
            if (!prefix.IsEmpty()) key.Append("/");
            key.Append(id);
            const char* value = TkXmlGetValue(doc, e);
            // Entries without an id or a text are left out, so an empty element in the file still
            // leaves room for the built-in text of that key.
            if (!id.IsEmpty() && *value && !key.IsEmpty()) table.Add(category, key, value, true);
        }
    }
}

} // namespace

// Fills languageTable_ from the file named by settingsData.language, so the language must be
// settled first. A file that doesn't exist or can't be read is only traced: the built-in texts
// still go in and the result is true in either case.
bool CConfigurationBase::ReadLanguageFile() {
    const C_String path = GetFilePath(kFileLanguage);
    TkTrace(kTraceDebug2, "Read Language file '%s'", path.GetData());
    if (!path.FileExists()) {
        TkTrace(kTraceError, "Languagefile doesn't exist: %s", path.GetData());
    } else if (TkXmlDocument* doc = TkXmlLoadFile(path, false, false)) {
        TkTrace(kTraceDebug4, "Read languagefile '%s' with %ld chars", path.GetData(),
                long(doc->size));
        addGroup(languageTable_, doc, kTextServer, "Translation>COMServer>Text", nullptr, false);
        addGroup(languageTable_, doc, kTextWindow, "Translation>Windows>Window", "Text", true);
        addGroup(languageTable_, doc, kTextEnum, "Translation>Enumerations>Enumeration", "Enum",
                 true);
        addGroup(languageTable_, doc, kTextWlanRegion, "Translation>WLANRegions>WLANRegion",
                 nullptr, false);
        TkTrace(kTraceDebug4, "Read languagefile '%s' with %d mappings", path.GetData(),
                int(languageTable_.GetCount()));
        TkXmlFree(doc);
    } else {
        TkTrace(kTraceError, "Can't read languagefile '%s'", path.GetData());
    }
    // Runs after the file so that the file's texts win. If it has no General/Cable, the table gets
    // tbt:Kabel, and the mark tells where the text came from.
    for (const BuiltIn& b : kBuiltIns)
        if (!*languageTable_.Lookup(b.category, b.key, true)) {
            C_String text("tbt:");
            text.Append(b.text);
            languageTable_.Add(b.category, b.key, text, false);
        }
    languageTable_.Sort();
    return true;
}

// Looks a text up in two ways. An id from 1 to 4 is itself the table category and key names the
// entry; any other id is a message number that kMessageKeys turns into a key. The result is true
// only for a text from the table; a fallback or a name made from the key gives false, although out
// is then filled.
bool CConfigurationBase::GetTranslation(int32_t id, const char* key, C_String& out,
                                        const char* fallback) {
    out.Empty();
    const char* lookupKey = key;
    int32_t category = id;
    if (id >= 1 && id <= 4) {
        out = languageTable_.Lookup(id, key ? key : "");
    } else {
        lookupKey = nullptr;
        for (const MessageKey& m : kMessageKeys)
            if (m.id == id) lookupKey = m.key;
        if (!lookupKey) {
            out = fallback;
            return false;
        }
        category = kTextWindow;
        out = languageTable_.Lookup(category, lookupKey);
        TkTrace(kTraceDebug5, "Translation %s -> %s", lookupKey, out.GetData());
    }
    bool found = !out.IsEmpty();
    if (!found && fallback && *fallback) out = fallback;
    // Last resort is the part of the key after its final slash, so General/Static_Date shows as
    // Static_Date. Without a slash the whole key is used.
    if (out.IsEmpty() && lookupKey) {
        const C_String k(lookupKey);
        const int32_t slash = k.ReverseFind("/");
        out = slash >= 0 ? k.Mid(slash + 1) : k;
        found = false;
    }
    if (key)
        TkTrace(kTraceDebug5, "Translation is %s: %s -> %s", found ? "" : "not ok", key,
                out.GetData());
    return found;
}

// Tries the type name as given, then the group name from kEnumGroups, and at last builds a text
// itself. For Vonda_eWLANMode and 2 the keys are Vonda_eWLANMode/2 and WLANMode/2; with neither in
// the table, out becomes Vonda_eWLANMode=2, so the caller gets some text in any case.
void CConfigurationBase::GetEnumSection(C_String& out, const char* type, int32_t value) {
    const char* t = type ? type : "";
    const char* group = t;
    for (const EnumGroup& g : kEnumGroups)
        if (std::strcmp(g.type, t) == 0) group = g.group;
    C_String key;
    key.Format("%s/%d", t, int(value));
    out = languageTable_.Lookup(kTextEnum, key);
    if (!out.IsEmpty()) return;
    key.Format("%s/%d", group, int(value));
    out = languageTable_.Lookup(kTextEnum, key);
    if (out.IsEmpty()) out.Format("%s=%d", t, int(value));
}

// Passes the group name instead of the enum type, so the first lookup in GetEnumSection already
// uses the group's key.
C_String CConfigurationBase::GetWorkingStateText(int32_t value) {
    C_String out;
    GetEnumSection(out, "PodVondaWorkingState", value);
    return out;
}

// Steps through one category. An index of -1 moves on by one from the last position, any other
// index sets it: after index 5, -1 reads entry 6. The position is a member, so two interleaved
// loops disturb each other, and a second run over the same category must start with index 0.
bool CConfigurationBase::GetNextTranslation(int32_t category, int32_t index, C_String& key,
                                            C_String& value) {
    // A change of category resets the position, so the first call with -1 reads entry 0.
    if (category != translationCategory_) {
        translationCategory_ = category;
        translationCursor_ = -1;
    }
    translationCursor_ = index == -1 ? translationCursor_ + 1 : index;
    return languageTable_.GetEntry(category, translationCursor_, key, value);
}

bool CConfigurationBase::ReadDescriptionFile(const char* path, C_String& description,
                                             C_String& name) {
    description.Empty();
    name.Empty();
    if (!path || !*path || !C_String(path).FileExists()) return false;
    std::string local(path);
    for (char& c : local)
        if (c == '\\') c = '/';
    std::ifstream in(local, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        TkTrace(kTraceError, "Can't read descriptionfile '%s'", path);
        return false;
    }
    return ReadDescriptionText(text.data(), text.size(), description, name);
}

// Takes a description and a name from XML text, in the set language or else in English. The result
// speaks only for the description: without a name it can still be true, and a name may be set
// although it is false.
bool CConfigurationBase::ReadDescriptionText(const char* text, size_t length, C_String& description,
                                             C_String& name) {
    description.Empty();
    name.Empty();
    TkXmlDocument* doc = text ? TkXmlParse(text, length, false, true) : nullptr;
    if (!doc) {
        TkTrace(kTraceError, "Can't read the description text");
        return false;
    }
    // The language is the outer loop, so a match in the set language wins over an English one that
    // stands earlier in the list. With fr set and only de and en present, the en entry is taken.
    // An entry without a Text element is passed over, while one with an empty Text ends the
    // search.
    auto pick = [&](const char* list, C_String& out) {
        for (const char* language : {settingsData.language.GetData(), "en"}) {
            for (int32_t e = TkXmlFindPath(doc, 0, list); e >= 0; e = TkXmlNextSibling(doc, e)) {
                const int32_t lang = TkXmlFindPath(doc, e, "Language");
                if (lang < 0 || C_String(TkXmlGetValue(doc, lang)).CompareNoCase(language) != 0)
                    continue;
                const int32_t element = TkXmlFindPath(doc, e, "Text");
                if (element >= 0) {
                    out = TkXmlGetValue(doc, element);
                    return;
                }
            }
        }
    };
    pick("Translation>Descriptions>Description", description);
    pick("Translation>Names>Name", name);
    TkXmlFree(doc);
    return !description.IsEmpty();
}

} // namespace tk
