/*
 * Crops in place when the file is a transfer BMP, and otherwise loads, crops and saves it through
 * QImage.
 */
#include "pipeline/ScanCrop.h"

#include "pipeline/BmpFileCrop.h"
#include "pipeline/ImageCrop.h"

void cropScanFile(const QString& path)
{
    if (cropBlackBottomRowsInFile(path) != FileCrop::NotTransferBmp)
        return;
    QImage image(path);
    cropBlackBottomRows(image);
    if (!image.isNull())
        image.save(path);
}
