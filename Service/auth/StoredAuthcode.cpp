#include "auth/StoredAuthcode.h"

#include <QDebug>
#include <QSettings>
#include <QVariant>

#include <atomic>

namespace {

// Set while the stored value is unusable and that has been logged.
std::atomic<bool> reported{false};

} // namespace

std::optional<QByteArray> storedAuthcode(const QSettings& settings)
{
    const QVariant value = settings.value("Authcode", QVariant());
    if (!value.isValid() || value.userType() == QMetaType::QString) {
        reported = false;
        return value.toString().toUtf8();
    }
    // Turning a list into text would give the empty code, which every client
    // without a code matches.
    if (!reported.exchange(true))
        qDebug().noquote() << "The auth code in" << settings.fileName()
                           << "is not plain text (write it in double quotes, or set it again):"
                           << "every Manager call is refused until then";
    return std::nullopt;
}
