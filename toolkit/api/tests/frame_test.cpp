// The export frame in one process: the life cycle of registrations, the per-thread last
// internal code, the small identity exports and the glue's handling of texts.
#include "api_frame.h"
#include "server_env.h"
#include "test_devices.h"
#include "tkcommon/tk_trace.h"
#include "tkserver/channel_list.h"
#include "tkserver/global.h"
#include "tkserver/toolkit_server.h"
#include "trace_recorder.h"
#include "vonda/vonda_toolkit.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

// Runs f on a thread of its own, whose per-thread state starts fresh, and hands back its result.
// The join comes before the return, so capturing locals by reference is sound. The result type
// must be default constructible and not void.
template <class F> auto onNewThread(F f) {
    decltype(f()) result{};
    std::thread([&] { result = f(); }).join();
    return result;
}

// The fixture does not initialise the toolkit. Each test makes its own registrations and has to
// undo them, since the count belongs to the process and would carry over into the next test.
class Frame : public ::testing::Test {
  protected:
    testenv::ServerWorld world_;
    TraceRecorder traces_;
};

TEST_F(Frame, RegistrationsBelongToTheProcess) {
    EXPECT_EQ(VondaToolkitIsInitialised(), 0);
    // The main thread registers and a different thread already sees the toolkit as initialised.
    ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
    EXPECT_EQ(onNewThread([] { return VondaToolkitIsInitialised(); }), 1);
    EXPECT_NE(tk::TkApiConfiguration(), nullptr);
    // A second registration raises both the frame's count and the server's reference count to 2.
    ASSERT_EQ(onNewThread([] { return VondaToolkitInitialiseToolkit(); }), 0);
    EXPECT_EQ(tk::TkApiInitialisationCount(), 2);
    EXPECT_EQ(tk::TkToolkitServer().GetReferenceCount(), 2);

    // A third thread may give up a registration it did not make. The count falls from 2 to 1, so
    // the server and the configuration stay alive.
    EXPECT_EQ(onNewThread([] { return VondaToolkitUnInitialiseToolkit(); }), 0);
    EXPECT_NE(tk::TkGetGlobal(), nullptr);
    EXPECT_NE(tk::TkApiConfiguration(), nullptr);
    // The last registration goes, from 1 to 0, and takes the global object and the configuration
    // with it.
    EXPECT_EQ(VondaToolkitUnInitialiseToolkit(), 0);
    EXPECT_EQ(tk::TkGetGlobal(), nullptr);
    EXPECT_EQ(tk::TkApiConfiguration(), nullptr);
    EXPECT_EQ(tk::TkApiInitialisationCount(), 0);
    EXPECT_EQ(VondaToolkitIsInitialised(), 0);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceDebug1, "Shutdown DLL-Server"));
}

TEST_F(Frame, AProcessThatNeverInitialisedGets899) {
    EXPECT_EQ(VondaToolkitUnInitialiseToolkit(), 899);
    // The refused call must not push the count below zero.
    EXPECT_EQ(tk::TkApiInitialisationCount(), 0);
    // An export that needs the server returns 899 and also leaves it as this thread's last
    // internal code.
    EXPECT_EQ(VondaToolkitResetStatus("123456"), 899);
    EXPECT_EQ(VondaToolkitGetLastInternalError(), 899);
    EXPECT_TRUE(TraceRecorder::has(tk::kTraceError, "Toolkit isn't initialized by process/thread"));
    EXPECT_EQ(VondaToolkitIsInitialised(), 0);
}

TEST_F(Frame, LastInternalErrorIsPerThread) {
    ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
    // A thread that has made no call yet reads -1, whatever the other threads did.
    EXPECT_EQ(onNewThread([] { return VondaToolkitGetLastInternalError(); }), -1);
    // The failing call and the query must share one thread, or the query would find -1 again. The
    // empty text causes the 599.
    EXPECT_EQ(onNewThread([] {
                  char buffer[8] = "x";
                  VondaToolkitGetTranslation(1, "", buffer);
                  return VondaToolkitGetLastInternalError();
              }),
              599);
    // The server's internal code: no such VCI in the device list.
    EXPECT_EQ(onNewThread([] {
                  // The same call gave 899 in the test without an initialisation; here it gets as
                  // far as the device list.
                  VondaToolkitResetStatus("123456");
                  return VondaToolkitGetLastInternalError();
              }),
              703);
    EXPECT_EQ(VondaToolkitUnInitialiseToolkit(), 0);
}

TEST_F(Frame, SmallIdentityExports) {
    EXPECT_EQ(VondaToolkitChangeToolkitPassword(), 0);
    // The old content makes it visible that a refused call empties the buffer.
    char buffer[16] = "previous";
    EXPECT_EQ(VondaToolkitGetTranslation(256, "", buffer), 599);
    EXPECT_STREQ(buffer, "");
    // Refilled because the first call has already cleared it; otherwise the null case would prove
    // nothing.
    std::strcpy(buffer, "previous");
    EXPECT_EQ(VondaToolkitGetTranslation(256, nullptr, buffer), 599);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(VondaToolkitGetTranslation(256, "Widget", nullptr), 599);

    // Both work without an initialisation: they register the process for their call.
    const uint32_t own = tk::TkApiModuleVersion();
    EXPECT_EQ(VondaToolkitGetVersion(), own);
    // With the module's version moved by one, GetVersion answers 0. The value is global to the
    // process, so it is put back directly afterwards.
    tk::TkApiSetModuleVersion(own + 1);
    EXPECT_EQ(VondaToolkitGetVersion(), 0u);
    tk::TkApiSetModuleVersion(own);
    char* folder = nullptr;
    EXPECT_EQ(VondaToolkitGetToolkitDirectory(1, &folder), 0);
    ASSERT_NE(folder, nullptr);
    EXPECT_NE(std::string(folder).find("/"), std::string::npos);
    // The folder text belongs to the caller and is released through the toolkit's own function.
    EXPECT_EQ(VondaToolkitDeleteChar(folder), 0);
    EXPECT_EQ(VondaToolkitGetToolkitDirectory(1, nullptr), 599);
    // The registrations made for the single calls are gone again, and the server with them.
    EXPECT_EQ(VondaToolkitIsInitialised(), 0);
    EXPECT_EQ(tk::TkGetGlobal(), nullptr);
}

// A device whose flag answer is a long text.
class TalkativeDevice : public testdev::PlainDevice {
  public:
    // The outputs are written whatever the command, and only 181 succeeds. A failing call
    // therefore also has values and texts that could leak to the caller.
    int32_t DispatchValues(int32_t command, int32_t&, int32_t& value2, int32_t&,
                           tk::C_String& text1, tk::C_String& text2, tk::C_String&) override {
        value2 = 77;
        text1 = "a flag value longer than the buffer";
        text2 = "written into a constant?";
        return command == 181 ? 0 : 999;
    }
};

TEST_F(Frame, GlueWritesOnlyIntoTheExportsBuffersAndCutsToTheirSize) {
    ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
    // Lives on the stack, so it has to be deselected before the test ends.
    TalkativeDevice device;
    tk::CChannel* channel = tk::TkGetGlobal()->GetChannelList()->GetChannel(2);
    channel->SelectDevice(&device, false);

    char small[8] = "flag";
    static const char constant[] = "name";
    int32_t v2 = 0;
    tk::C_ApiCall record;
    // InOut marks a buffer that may be written, with its size; In marks a text that is only read.
    // Null stands for a value the caller does not want.
    EXPECT_TRUE(tk::TkApiDispatchValues(2, 181, nullptr, &v2, nullptr, tk::TkApiInOut(small, 8),
                                        tk::TkApiIn(constant), tk::TkApiIn(nullptr), record));
    // Eight bytes hold seven characters and the closing zero, so the text is cut after "a flag ".
    EXPECT_STREQ(small, "a flag ");
    EXPECT_STREQ(constant, "name");
    EXPECT_EQ(v2, 77);

    // On failure the values come back, the texts do not.
    std::strcpy(small, "flag");
    // Reset, so the 77 below can only come from the failing call.
    v2 = 0;
    tk::C_ApiCall failing;
    EXPECT_FALSE(tk::TkApiDispatchValues(2, 190, nullptr, &v2, nullptr, tk::TkApiInOut(small, 8),
                                         tk::TkApiIn(constant), tk::TkApiIn(nullptr), failing));
    EXPECT_STREQ(small, "flag");
    EXPECT_EQ(v2, 77);
    EXPECT_EQ(failing.GetCode(), 999u);

    // Comes before the uninitialise, while the channel still exists.
    channel->DeselectDevice(false);
    EXPECT_EQ(VondaToolkitUnInitialiseToolkit(), 0);
}

TEST_F(Frame, GlueWithoutServerTouchesNothing) {
    char buffer[8] = "flag";
    // Without a server the values passed to TkApiDispatchValues keep what the caller put in.
    int32_t v1 = 5;
    tk::C_ApiCall record;
    EXPECT_FALSE(tk::TkApiDispatchValues(-1, 195, &v1, nullptr, nullptr, tk::TkApiInOut(buffer, 8),
                                         tk::TkApiIn(nullptr), tk::TkApiIn(nullptr), record));
    EXPECT_EQ(record.GetCode(), 899u);
    EXPECT_EQ(v1, 5);
    EXPECT_STREQ(buffer, "flag");
    // The single-value and text getters behave differently: they reset their output, to 0 or null,
    // even when no server is there.
    int32_t value = 3;
    EXPECT_FALSE(tk::TkApiGetValue(-1, 101, &value, record));
    EXPECT_EQ(value, 0);
    // A pointer that is neither null nor valid shows that the glue overwrites it; it is never
    // followed.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_FALSE(tk::TkApiGetString(-1, 142, &text, record));
    EXPECT_EQ(text, nullptr);
}

// The size counts the closing zero: with 4, "abcdef" is cut to "abc". A null source counts as an
// empty text.
TEST(CopyText, CutsAndAlwaysTerminates) {
    char b[4] = {'x', 'x', 'x', 'x'};
    tk::TkApiCopyText(b, 4, "abcdef");
    EXPECT_STREQ(b, "abc");
    tk::TkApiCopyText(b, 4, nullptr);
    EXPECT_STREQ(b, "");
    tk::TkApiCopyText(b, 0, "abc"); // nothing, not even the zero
    EXPECT_STREQ(b, "");
}

} // namespace

namespace {

TEST_F(Frame, GlueHandsOutCallerOwnedTextsAndValues) {
    ASSERT_EQ(VondaToolkitInitialiseToolkit(), 0);
    tk::C_ApiCall record;
    char* version = nullptr;
    // Channel -1 is answered with no VCI selected on any channel.
    ASSERT_TRUE(tk::TkApiGetString(-1, 142, &version, record));
    ASSERT_NE(version, nullptr);
    // rfind from position 0 can only match at the very start, so this is a prefix test.
    EXPECT_EQ(std::string(version).rfind("Podlink Toolkit V", 0), 0u);
    EXPECT_EQ(VondaToolkitDeleteChar(version), 0);
    // A command the server does not answer leaves no text behind.
    char* none = nullptr;
    // The return value is true although the code is 599, so for this getter the record has to be
    // read to learn the outcome.
    EXPECT_TRUE(tk::TkApiGetString(-1, 143, &none, record));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(record.GetCode(), 599u);
    // Starts at 9 so that the 0 handed out is visible as a write.
    int32_t value = 9;
    tk::C_ApiCall ok;
    EXPECT_TRUE(tk::TkApiGetValue(-1, 103, &value, ok));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(ok.Succeeded());
    EXPECT_EQ(VondaToolkitUnInitialiseToolkit(), 0);
}

} // namespace
