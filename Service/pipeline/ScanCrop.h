#pragma once
// The all-black rows at the bottom of a scan, cut off in its file.

#include <QString>

// Cuts the black bottom rows off the scan file at path: a BMP as the transfer
// writes it right in the file; any other file is loaded with QImage, cropped
// and saved back as its suffix says (not at all when it does not load, or
// when every row is black).
void cropScanFile(const QString& path);
