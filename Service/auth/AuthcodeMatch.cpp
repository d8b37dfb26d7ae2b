/*
 * Compares a stored auth code with a given one through their SHA-256 digests.
 */
#include "auth/AuthcodeMatch.h"

#include <QCryptographicHash>

bool sameCode(const QByteArray& stored, const std::string& given)
{
    const QByteArray a = QCryptographicHash::hash(stored, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(
        QByteArray::fromRawData(given.data(), static_cast<int>(given.size())),
        QCryptographicHash::Sha256);
    // Every byte difference is ORed into diff with no early exit; both SHA-256 digests are 32
    // bytes long.
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}
