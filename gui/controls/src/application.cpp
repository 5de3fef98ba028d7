/*
 * Prepares a GUI program: finds the toolkit's folder, points fontconfig at its fonts.conf, sets
 * style and dialog font, and loads the configuration.
 */
#include "guictl/application.h"

#include "guictl/gui_configuration.h"
#include "guictl/mapping.h"
#include "platform/paths.h"
#include "tkcommon/vxtrace_binding.h"
#include "vonda/vonda_toolkit.h"

#include <QApplication>
#include <QFont>

#include <cstdlib>
#include <sys/stat.h>

namespace gui {

std::string ToolkitModuleFolder() {
    // The address of a toolkit function leads to the module that contains it.
    return plat::dirName(
        plat::modulePathOf(reinterpret_cast<const void*>(&VondaToolkitGetVersion)));
}

void PrepareProgramEnvironment(const std::string& toolkitFolder) {
    // A value already in the environment wins.
    if (std::getenv("FONTCONFIG_FILE")) return;
    const std::string fonts = plat::joinPath(toolkitFolder, "fonts.conf");
    struct stat st {};
    if (!toolkitFolder.empty() && ::stat(fonts.c_str(), &st) == 0)
        setenv("FONTCONFIG_FILE", fonts.c_str(), 0);
}

void SetUpApplication(QApplication& application) {
    ApplyProgramStyle(application);
    QFont dialog(QString::fromLatin1(kDialogFace));
    // Points to pixels: 9 points at 96 dpi, for example, give 12.
    dialog.setPixelSize(MulDiv(kDialogPoints, LogicalDpiY(), 72));
    QApplication::setFont(dialog);
}

tk::CConfigurationBase* StartProgram(const std::string& toolkitFolder) {
    tk::TkBindTraceLibrary();
    return LoadConfiguration(toolkitFolder.c_str());
}

} // namespace gui
