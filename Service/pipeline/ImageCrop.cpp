/*
 * Finds the lowest row that is not all opaque black and copies the image down to it, or makes the
 * image null when no such row remains. For indexed and mono formats, cropBlackBottomRows first
 * builds a table marking which palette indices are opaque black. isBlackRow then reads each known
 * format's scan line directly and falls back to QImage::pixel for any other format.
 */
#include "pipeline/ImageCrop.h"

#include <vector>

namespace {

constexpr QRgb opaqueBlack = 0xFF000000;

// Which entries of a colour table QImage::pixel reports as opaque black;
// indices past the table's end read as 0.
std::vector<bool> blackEntries(const QImage& image, int count)
{
    const QVector<QRgb> table = image.colorTable();
    // Indices past the end of the table stay false, as colour 0 is transparent black rather than
    // opaque black.
    std::vector<bool> black(static_cast<std::size_t>(count), false);
    for (int i = 0; i < count && i < table.size(); ++i)
        black[static_cast<std::size_t>(i)] = table[i] == opaqueBlack;
    return black;
}

// Whether every pixel of row y is opaque black as QImage::pixel reports it.
bool isBlackRow(const QImage& image, int y, const std::vector<bool>& blackIndex)
{
    const int width = image.width();
    const uchar* line = image.constScanLine(y);
    switch (image.format()) {
    case QImage::Format_RGB32: {
        const auto* p = reinterpret_cast<const QRgb*>(line);
        // The alpha byte of RGB32 is ignored and reported as opaque, so only the low 24 bits are
        // tested.
        for (int x = 0; x < width; ++x)
            if ((p[x] & 0x00FFFFFF) != 0)
                return false;
        return true;
    }
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied: {
        const auto* p = reinterpret_cast<const QRgb*>(line);
        for (int x = 0; x < width; ++x)
            if (p[x] != opaqueBlack)
                return false;
        return true;
    }
    // Three bytes per pixel, and all must be zero; padding after width * 3 is not read.
    case QImage::Format_RGB888:
        for (int i = 0; i < width * 3; ++i)
            if (line[i] != 0)
                return false;
        return true;
    case QImage::Format_Grayscale8:
        for (int x = 0; x < width; ++x)
            if (line[x] != 0)
                return false;
        return true;
    case QImage::Format_Indexed8:
        for (int x = 0; x < width; ++x)
            if (!blackIndex[line[x]])
                return false;
        return true;
    case QImage::Format_Mono:
        // The leftmost pixel is bit 7: x = 0 reads bit 7 (~0 & 7 = 7), and x = 9 reads bit 6 of
        // byte 1.
        for (int x = 0; x < width; ++x)
            if (!blackIndex[(line[x >> 3] >> (~x & 7)) & 1])
                return false;
        return true;
    case QImage::Format_MonoLSB:
        // The leftmost pixel is bit 0 here: x = 9 reads bit 1 of byte 1.
        for (int x = 0; x < width; ++x)
            if (!blackIndex[(line[x >> 3] >> (x & 7)) & 1])
                return false;
        return true;
    default:
        for (int x = 0; x < width; ++x)
            if (image.pixel(x, y) != opaqueBlack)
                return false;
        return true;
    }
}

} // namespace

void cropBlackBottomRows(QImage& image)
{
    std::vector<bool> blackIndex;
    if (image.format() == QImage::Format_Indexed8)
        blackIndex = blackEntries(image, 256);
    else if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB)
        blackIndex = blackEntries(image, 2);

    int n = image.height() - 1;
    while (n >= 0 && isBlackRow(image, n, blackIndex))
        --n;
    // For example, with height 10 and rows 7–9 black, n = 6 and the copy keeps 7 rows; with no
    // black row, the image is kept without a copy.
    if (n < 0)
        image = QImage();
    else if (n + 1 < image.height())
        image = image.copy(0, 0, image.width(), n + 1);
}
