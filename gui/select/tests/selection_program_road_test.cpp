// vxselect as a process over the real toolkit library (found beside it) and a simvci VCI: the
// direct selection of the command line selects on the channel it names, as a second toolkit
// process then reads.
#include "testkit/ChildProcess.h"
#include "vci_world.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using programtest::Vci;
using programtest::VciWorld;

TEST(SelectionProgramRoad, DirectSelectionSelectsOnTheChannelOfTheCommandLine) {
    Vci a(1, 100001), b(2, 200002);
    ASSERT_FALSE(b.address().empty());
    VciWorld::get().settings();
    testkit::CChildProcess program;
    ASSERT_TRUE(program.start(VXSELECT_PATH, {"/CHANNEL", "3", "/SELECT", b.serialText()},
                              {{"QT_QPA_PLATFORM", "offscreen"}},
                              VciWorld::get().file("vxselect.log")));
    EXPECT_EQ(program.wait(60000), 0);
    EXPECT_EQ(testkit::runForOutput({VXSELECT_PEER, "selected", "3"}, 60000),
              "selected " + b.serialText() + "\n");
}

} // namespace
