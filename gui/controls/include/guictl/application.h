// The start of a GUI program over the toolkit: its fonts, style and dialog font, its trace
// bound to the trace library, and its configuration object read from the toolkit's folder.
// Library guiapp (the programs link it; it links the toolkit and trace libraries).
#pragma once
#include "tkcommon/configuration_base.h"

#include <string>

class QApplication;

namespace gui {

// The dialog templates' font: "MS Shell Dlg" 8 point.
constexpr const char* kDialogFace = "MS Shell Dlg";
constexpr int kDialogPoints = 8;

// The folder of the toolkit library (vxmgr.so) the program runs with: its settings, language
// files and fonts file lie there. Found from one of its exports.
std::string ToolkitModuleFolder();
// Before the QApplication exists: the fonts file of the toolkit's folder (fonts.conf) when the
// environment names none.
void PrepareProgramEnvironment(const std::string& toolkitFolder);
// The Fusion style and the dialog font at the screen's dpi.
void SetUpApplication(QApplication& application);
// The trace bound to the trace library, then the configuration object over the toolkit's folder
// (LoadConfiguration).
tk::CConfigurationBase* StartProgram(const std::string& toolkitFolder);

} // namespace gui
