#pragma once
// The all-black rows at the bottom of an image, cut off.

#include <QImage>

// Cuts off the run of all-black rows at the bottom of image; an image that is
// black throughout becomes null. A pixel is black when QImage::pixel reports
// opaque black for it.
void cropBlackBottomRows(QImage& image);
