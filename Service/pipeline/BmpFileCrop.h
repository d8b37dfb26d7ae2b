#pragma once
// Cuts the all-black rows off the bottom of a scan's BMP right in its file,
// for the BMPs that the transfer writes: 8-bit grey with its 256-entry grey
// palette, or 24-bit colour, bottom-up and uncompressed, every header field as
// Qt's BMP writer sets it for the image Qt reads from the file.
//
// Such a file stores its bottom row first, so the black rows are read from
// the start of the file and cut from there. The file ends up with the very
// bytes that loading it with QImage, cropBlackBottomRows and saving it as BMP
// would leave: the header with the new height and sizes, then the rows kept,
// as they were (row padding included).

#include <QString>

enum class FileCrop {
    NotTransferBmp, // not laid out as the transfer writes a BMP (or unreadable): untouched
    Kept,           // no black row at the bottom, or black throughout: untouched
    Cropped,        // the black bottom rows are gone from the file
};

// Recognises the file strictly by its header (and its size) and crops it.
// When the file cannot be rewritten it is left as it was and Kept is given;
// a rewrite that fails half-way leaves what it wrote.
FileCrop cropBlackBottomRowsInFile(const QString& path);
