/*
 * Reads raw bytes and icons out of the library's embedded Qt resources by type and number,
 * registering those resources before the first lookup because a static library's resources cannot
 * be found until then.
 */
#include "guictl/resources.h"

#include <QFile>
#include <QPainter>
#include <mutex>

// Resources of a static library register only when asked (outside any namespace).
static void registerControlResources() {
    Q_INIT_RESOURCE(guictl);
}

namespace gui {
namespace {

void ensureRegistered() {
    static std::once_flag once;
    std::call_once(once, registerControlResources);
}

} // namespace

QString ResourcePath(const char* type, int32_t id) {
    return QStringLiteral(":/vdiag/%1/%2").arg(QString::fromLatin1(type ? type : "")).arg(id);
}

QByteArray LoadResourceData(const char* type, int32_t id) {
    ensureRegistered();
    QFile file(ResourcePath(type, id));
    // An unknown resource and one without bytes both come back as an empty array.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QIcon LoadIconResource(int32_t id) {
    ensureRegistered();
    const QString path = ResourcePath("ICON", id);
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

MmiImageList LoadImageList(std::initializer_list<int32_t> iconIds, const QSize& size) {
    MmiImageList images;
    for (const int32_t id : iconIds) {
        const QIcon icon = LoadIconResource(id);
        QPixmap image = icon.isNull() ? QPixmap() : icon.pixmap(size);
        // Each id yields an entry of exactly the asked size, so positions match iconIds: a missing
        // icon becomes a transparent pixmap, and a 16 x 16 one asked for at 24 x 24 is stretched.
        if (image.size() != size) {
            QPixmap fitted(size);
            fitted.fill(Qt::transparent);
            if (!image.isNull()) {
                QPainter p(&fitted);
                p.drawPixmap(fitted.rect(), image);
            }
            image = fitted;
        }
        images.append(image);
    }
    return images;
}

} // namespace gui
