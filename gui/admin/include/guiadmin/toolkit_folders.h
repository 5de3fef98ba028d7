// The toolkit's folders as the pages read them: a folder by its toolkit id, the files of a
// folder by a wildcard pattern (the common library's file list), and a folder joined with a name.
#pragma once
#include <QString>
#include <QStringList>

#include <cstdint>

namespace gui {

// VondaToolkitGetToolkitDirectory's folder of that id; empty when the toolkit gives none.
QString ToolkitDirectory(int32_t id);
// The names (without folder) of the files, not folders, that match the pattern in the folder,
// in ascending order; none for an empty folder text.
QStringList FilesOfFolder(const QString& folder, const QString& pattern = QStringLiteral("*.*"));
// The folder and the name with one separator between them ('/' unless the folder ends in one).
QString JoinPath(const QString& folder, const QString& name);

} // namespace gui
