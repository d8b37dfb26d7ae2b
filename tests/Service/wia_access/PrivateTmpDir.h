#pragma once
// Points TMPDIR at a fresh directory of the test's own while it lives.

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <string>

class PrivateTmpDir {
public:
    PrivateTmpDir() : m_had(qEnvironmentVariableIsSet("TMPDIR")), m_old(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", m_dir.path().toUtf8());
    }
    ~PrivateTmpDir()
    {
        if (m_had)
            qputenv("TMPDIR", m_old);
        else
            qunsetenv("TMPDIR");
    }
    PrivateTmpDir(const PrivateTmpDir&) = delete;
    PrivateTmpDir& operator=(const PrivateTmpDir&) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString path() const { return m_dir.path(); }
    // The directory with its trailing '/', as GetTempPathW gives it.
    std::u16string prefix() const { return (m_dir.path() + '/').toStdU16String(); }
    // Names of the entries in the directory.
    QStringList entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir m_dir;
    bool m_had;
    QByteArray m_old;
};
