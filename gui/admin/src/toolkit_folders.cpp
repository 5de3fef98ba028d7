/*
 * Asks the toolkit for its folders, joins paths and lists the files that match a pattern. A folder
 * that cannot be found becomes an empty string, which in turn gives an empty list.
 */
#include "guiadmin/toolkit_folders.h"

#include "guictl/tk_text.h"
#include "tkcommon/c_string_list.h"
#include "vonda/vonda_toolkit.h"

namespace gui {

QString ToolkitDirectory(int32_t id) {
    char* path = nullptr;
    const int32_t result = VondaToolkitGetToolkitDirectory(id, &path);
    const QString folder = result == 0 && path ? ToQString(path) : QString();
    // Released only after the copy into folder, and also when a text came along with an error
    // code.
    if (path) VondaToolkitDeleteChar(path);
    return folder;
}

QString JoinPath(const QString& folder, const QString& name) {
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

QStringList FilesOfFolder(const QString& folder, const QString& pattern) {
    QStringList names;
    // With no folder the bare pattern would be searched in the working directory.
    if (folder.isEmpty()) return names;
    tk::C_StringList files(true);
    files.AddFiles(ToCString(JoinPath(folder, pattern)), false);
    tk::C_String name;
    for (bool more = files.GetFirst(name); more; more = files.GetNext(name))
        names << ToQString(name);
    return names;
}

} // namespace gui
