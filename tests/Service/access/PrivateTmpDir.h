#pragma once
// Points TMPDIR at a fresh directory of the test's own while it lives. Scans
// land in the service's private directory inside it, which path() names.

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include <string>

#include <sys/stat.h>
#include <unistd.h>

class PrivateTmpDir {
public:
    PrivateTmpDir() : m_had(qEnvironmentVariableIsSet("TMPDIR")), m_old(qgetenv("TMPDIR"))
    {
        qputenv("TMPDIR", m_dir.path().toUtf8());
        ::mkdir(QFile::encodeName(path()).constData(), 0700);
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
    // What TMPDIR names.
    QString root() const { return m_dir.path(); }
    // The private directory inside it.
    QString path() const { return privateBelow(m_dir.path()); }
    // The directory with its trailing '/', as GetTempPathW gives it.
    std::u16string prefix() const { return (path() + '/').toStdU16String(); }
    // Names of the entries in the directory.
    QStringList entries() const
    {
        return QDir(path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot);
    }

    static QString privateBelow(const QString& base)
    {
        return base + "/sorvik-" + QString::number(::geteuid());
    }

private:
    QTemporaryDir m_dir;
    bool m_had;
    QByteArray m_old;
};
