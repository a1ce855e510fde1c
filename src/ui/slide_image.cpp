#include "ui/slide_image.hpp"

#include <algorithm>
#include <cmath>

#include <QImageReader>
#include <QString>

namespace vel::ui {

namespace {

// Integer division towards minus infinity.
int floor_div(int a, int b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

Cover cover_box(QSize image, QSize area) {
    const double s = std::max(static_cast<double>(area.width()) / image.width(),
                              static_cast<double>(area.height()) / image.height());
    const int sw = std::max(1, static_cast<int>(std::trunc(image.width() * s)));
    const int sh = std::max(1, static_cast<int>(std::trunc(image.height() * s)));
    return {QSize(sw, sh),
            QPoint(floor_div(sw - area.width(), 2), floor_div(sh - area.height(), 2))};
}

QImage read_slide_image(const std::filesystem::path& file, QSize area) {
    if (area.isEmpty()) return {};
    const auto u8 = file.u8string();
    QImageReader reader(QString::fromUtf8(reinterpret_cast<const char*>(u8.data()),
                                          static_cast<qsizetype>(u8.size())));
    QImage frame = reader.read();  // the first frame of an animation
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0) return {};
    // Transparency is dropped, not blended: straight (not premultiplied) colour, alpha cut off.
    if (frame.hasAlphaChannel()) frame = frame.convertToFormat(QImage::Format_ARGB32);
    QImage rgb = frame.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull()) return {};

    const Cover cover = cover_box(rgb.size(), area);
    QImage scaled = rgb.scaled(cover.scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull()) return {};
    // Parts of the box outside the scaled image come out black (zero bytes).
    QImage cut = scaled.copy(QRect(cover.offset, area));
    return cut.isNull() ? QImage() : cut;
}

}  // namespace vel::ui
