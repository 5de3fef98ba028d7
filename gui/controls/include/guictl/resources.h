// The programs' own pictures and icons, compiled in as Qt resources and addressed as the
// Windows resources were: by type ("GIF", "ICON") and number, ":/vdiag/<type>/<id>".
#pragma once
#include <QByteArray>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <cstdint>
#include <initializer_list>

namespace gui {

QString ResourcePath(const char* type, int32_t id);
// Empty when there is no such resource.
QByteArray LoadResourceData(const char* type, int32_t id);
// A null icon when there is none.
QIcon LoadIconResource(int32_t id);

// An image list of the controls: its images by index, all of one size.
using MmiImageList = QList<QPixmap>;
// The icons of those ids at that size, in order; an icon that is missing leaves a transparent
// image, so the indexes stay.
MmiImageList LoadImageList(std::initializer_list<int32_t> iconIds, const QSize& size);

} // namespace gui
