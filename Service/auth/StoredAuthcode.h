#pragma once
// The auth code as the settings store holds it.

#include <QByteArray>

#include <optional>

class QSettings;

// The code under "Authcode" as UTF-8: the empty code when the key is unset.
// nullopt when the stored value is not plain text (a hand-edited
// "Authcode=abc,def" reads as a list): no code can match it then. The first
// such read after a good one logs why.
std::optional<QByteArray> storedAuthcode(const QSettings& settings);
