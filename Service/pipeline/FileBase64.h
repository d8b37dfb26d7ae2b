#pragma once
// A whole file as Base64 text (RFC 4648's basic form, the text that
// QByteArray::toBase64 gives for the file's bytes).

#include <QString>

#include <string>

// Replaces out with the Base64 text of the file at path; false, with out
// untouched, when the file cannot be opened. The text is the only full-size
// copy held: the file is read a slice at a time, and a large one in parts by
// a few threads at once.
bool readFileAsBase64(const QString& path, std::string& out);
