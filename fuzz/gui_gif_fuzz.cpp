// Feeds arbitrary bytes to the animated picture's load, then draws what loaded and stops its
// animation: the block walk, the frame cuts, their decoding and the first frame's rendering
// must hold for any data (false or the frames found before the damage, never a crash).
#include "guictl/animated_picture.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>

namespace {

gui::CMmiAnimatedPicture* g_picture = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "fuzz_gui_gif";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives as long as the process
    g_picture = new gui::CMmiAnimatedPicture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (g_picture->Load(data, size)) {
        g_picture->Draw();
        g_picture->Stop();
    }
    QCoreApplication::processEvents(); // the repaints the worker asked for
    return 0;
}
