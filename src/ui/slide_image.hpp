// Slide images as the slider draws them: read with the toolkit's image readers (PNG, GIF,
// JPEG, WebP through the image formats plugin), first frame only, 8-bit RGB without alpha,
// scaled to cover the slider and cut out centred. No widget here: loader threads call it.
#pragma once

#include <filesystem>

#include <QImage>
#include <QPoint>
#include <QSize>

namespace vel::ui {

// How an image of `image` size covers `area`: the scaled size (each side at least 1) and the
// top-left corner of the area inside the scaled image (negative where it is black outside).
struct Cover {
    QSize scaled;
    QPoint offset;
};
Cover cover_box(QSize image, QSize area);

// The file's first frame covering `area`, or a null image when it cannot be read.
QImage read_slide_image(const std::filesystem::path& file, QSize area);

}  // namespace vel::ui
