#pragma once
// Collects the debug messages written while it lives.

#include <QString>
#include <QStringList>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    // Whether some line equals text.
    bool has(const QString& text) const { return lines().contains(text); }
    // Lines that start with prefix.
    QStringList startingWith(const QString& prefix) const;
};
