#pragma once
// Whether a given auth code is the stored one.

#include <QByteArray>

#include <string>

// Equal codes give equal digests; the digests are compared in full, so the
// time taken tells nothing of either code's content or length.
bool sameCode(const QByteArray& stored, const std::string& given);
