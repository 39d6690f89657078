/*
 * Gives a push button a disabled look with a grey icon: the icon is rendered at each of three
 * sizes, every pixel of each rendering is passed through GreyIconPixel, and the results are added
 * to a copy of the icon under QIcon::Disabled, so the button shows them only while disabled.
 */
#include "window/dialogs/image_button.h"

#include <QImage>
#include <QPixmap>

#include "window/models/pixel_blend.h"

namespace window::dialogs {

CImageButton::CImageButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void CImageButton::SetIconImage(const QIcon& icon) {
    QIcon both = icon;
    for (const int side : {16, 24, 32}) {
        const QPixmap grey = GreyIconPixmap(icon, QSize(side, side));
        // A size the icon cannot render gives a null pixmap and is skipped, leaving that size
        // without a grey copy.
        if (!grey.isNull()) both.addPixmap(grey, QIcon::Disabled);
    }
    setIcon(both);
}

QPixmap GreyIconPixmap(const QIcon& icon, const QSize& size) {
    const QPixmap pixmap = icon.pixmap(size);
    if (pixmap.isNull()) return {};
    // Converting to ARGB32 makes each scanline one 32-bit word per pixel, so the loop below can
    // rewrite pixels in place.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] = window::dialogs::GreyIconPixel(row[x]);
    }
    return QPixmap::fromImage(image);
}

}  // namespace window::dialogs
