// The names of the server commands, in traces. Ascending by number, except that 111 stands
// between 103 and 104 (so a binary search misses it and the linear search finds it).
#include "tkserver/toolkit.h"

#include <cstdio>

namespace tk {
namespace {

// A row out of order is still found, at the cost of the second search. Keep each number unique,
// since a lookup returns a single row.
constexpr ServerCommandName kCommands[] = {
    {101, "TOOLKIT_CONNECTED"},  {102, "PRESENT_FLAG"},
    {103, "UPDATE_COUNTAUTO"},   {111, "UPDATE_COUNTSPECIAL"},
    {104, "SELFTEST_PROGRESS"},  {105, "GET_RUNMODE"},
    {106, "GET_KEYSTATE"},       {107, "GET_SEL_SN"},
    {108, "GET_SEL_NAME"},       {109, "GET_BRAND"},
    {110, "IS_REMOTE_DEVICE"},   {121, "SET_BUZZER"},
    {122, "APPLICATION_STOP"},   {123, "WLAN_MODE_DEVICE"},
    {124, "WLAN_MODE_TESTER"},   {125, "WLAN_MODE_BOTH"},
    {126, "FACTORY_RESET"},      {127, "CHECK_LANGUAGE"},
    {128, "SET_LANGUAGE"},       {129, "UPDATE_RUN"},
    {130, "UPDATE_WAIT"},        {131, "RUNMODE_MMI"},
    {132, "SET_LEDSTATE"},       {133, "SHOW_PROGRESS"},
    {134, "BLOCK_DISPLAY"},      {135, "ADMIN_MODE"},
    {136, "UPDATE_DEVICE_LIST"}, {137, "RESTART_DEVICE"},
    {141, "TESTER_ID"},          {142, "VERSION"},
    {143, "LAST_LOGFILE"},       {144, "LANGUAGE_MMI"},
    {145, "LANGUAGE_DEVICE"},    {146, "UPDATE_FILE_SPECIAL"},
    {161, "APPLICATION_NORMAL"}, {162, "APPLICATION_DETACH"},
    {163, "DEREGISTER_DEVICE"},  {164, "WLAN_REGION"},
    {165, "SELFTEST_EXECUTE"},   {166, "DIRECTORY_DELETE"},
    {167, "FILE_DELETE"},        {168, "RESET_STATUS"},
    {169, "SET_FLAG"},           {170, "SHOW_PICTURE"},
    {181, "GET_FLAG"},           {182, "UPLOAD_APP"},
    {183, "UPLOAD_ARCHIVE"},     {184, "DOWNLOAD_FILE"},
    {185, "UPDATE_PACKET"},      {186, "UPDATE_MANUAL"},
    {187, "GET_VOLTAGE"},        {188, "DEVICE_CONNECTION"},
    {189, "SELFTEST_RESULT"},    {190, "LOCK_PODLINK"},
    {191, "MMI_SHOWSYMBOL"},     {192, "MMI_SHOWTEXT"},
    {193, "MMI_CLEARSCREEN"},    {194, "MMI_SHOWLED"},
    {195, "NET_INTERFACE"},      {196, "NET_INTERFACE_IP"},
    {197, "NET_WLAN_INFO"},      {198, "RUNMODE_DEVICE"},
    {199, "SET_REMOTE_DEVICE"},  {301, "SOFTWARE_INFO"},
    {302, "CONFIG_LAN"},         {303, "CONFIG_WLAN"},
    {304, "CONFIGURE DEVICE"},
};
constexpr int32_t kCommandCount = int32_t(sizeof kCommands / sizeof kCommands[0]);
// A new or removed row needs this number changed as well, or the build stops here.
static_assert(kCommandCount == 67, "the server knows 67 commands");

} // namespace

// The table has static storage, so the pointer stays valid and the caller must not free it.
const ServerCommandName* CToolkit::GetCommandTable(int32_t& count) {
    count = kCommandCount;
    return kCommands;
}

// Tries a binary search, then a linear one, and falls back to the number as text, so that 999
// gives "999" and a trace line has something to show for an unknown command.
C_String CToolkit::GetCommandName(int32_t number) {
    int32_t low = 0, high = kCommandCount - 1;
    while (low <= high) {
        const int32_t probe = (low + high) / 2;
        if (kCommands[probe].number == number) return kCommands[probe].name;
        if (kCommands[probe].number < number)
            low = probe + 1;
        else
            high = probe - 1;
    }
    // Besides 111 this also serves 104, 105 and 106: their search probes the indexes 33, 16, 7 and
    // 3, and the 111 at index 3 sends it into the lower half, away from them.
    for (const ServerCommandName& c : kCommands)
        if (c.number == number) return c.name;
    // A text of its own per call: callers on other threads keep theirs.
    C_String text;
    text.Format("%d", int(number));
    return text;
}

} // namespace tk
