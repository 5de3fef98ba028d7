// The programs' own pictures and icons, compiled in as Qt resources and addressed as the
// Windows resources were: by type ("GIF", "ICON") and number, ":/vdiag/<type>/<id>".
#pragma once
#include <QByteArray>
#include <QIcon>
#include <QString>

#include <cstdint>

namespace gui {

QString ResourcePath(const char* type, int32_t id);
// Empty when there is no such resource.
QByteArray LoadResourceData(const char* type, int32_t id);
// A null icon when there is none.
QIcon LoadIconResource(int32_t id);

} // namespace gui
