// Where a scan lands when the temporary directory is shared or its usual
// private directory was taken first by somebody else.
#include "FakeWia.h"
#include "access/wiaapi.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One layout of the temporary directory; what names the case in test output.
struct Hostile {
    const char* what;
    // Prepares root (what TMPDIR names) and the usual private path in it;
    // false skips the case.
    std::function<bool(const QString& root, const QString& usual)> prepare;
};

// Lets gtest print a case by its description.
void PrintTo(const Hostile& hostile, std::ostream* os)
{
    *os << hostile.what;
}

// True only when chmod succeeds.
bool chmodPath(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A file an attacker left at the scan's name, open to everybody.
bool plantFile(const QString& dir, uid_t owner)
{
    // Top.BMP is the name the item "Top" is saved under, as checked after the scan.
    const QString path = dir + "/Top.BMP";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.close();
    // chown is tried only for another owner, which needs root.
    return chmodPath(path, 0666) &&
           (owner == ::geteuid() ||
            ::chown(QFile::encodeName(path).constData(), owner, owner) == 0);
}

// Fails if usual already exists, so each case starts from a fresh root.
bool squat(const QString& usual, uid_t owner)
{
    return QDir().mkdir(usual) && plantFile(usual, owner) && chmodPath(usual, 0777) &&
           (owner == ::geteuid() ||
            ::chown(QFile::encodeName(usual).constData(), owner, owner) == 0);
}

class ScanTempDir : public ::testing::TestWithParam<Hostile> {
protected:
    void SetUp() override
    {
        // TMPDIR is saved and pointed at a fresh root, so TearDown can restore it or unset it.
        ASSERT_TRUE(m_root.isValid());
        m_hadTmpdir = qEnvironmentVariableIsSet("TMPDIR");
        m_oldTmpdir = qgetenv("TMPDIR");
        qputenv("TMPDIR", m_root.path().toUtf8());
    }
    void TearDown() override
    {
        if (m_hadTmpdir)
            qputenv("TMPDIR", m_oldTmpdir);
        else
            qunsetenv("TMPDIR");
        // Empty means FetchImage released every item, storage, transfer and enumerator it took.
        EXPECT_EQ(m_world.leaked(), "");
    }

    // Same path as PrivateTmpDir::privateBelow: root/sorvik-<euid>.
    QString usual() const { return m_root.path() + "/sorvik-" + QString::number(::geteuid()); }

    QTemporaryDir m_root;
    FakeWorld m_world;
    bool m_hadTmpdir = false;
    QByteArray m_oldTmpdir;
};

TEST_P(ScanTempDir, ScanLandsWholeInADirectoryOfTheServiceOwn)
{
    // A false from prepare skips the case; only the other-user case needs euid 0 on purpose.
    if (!GetParam().prepare(m_root.path(), usual()))
        GTEST_SKIP() << "needs root to act as another user";

    FakeItem* root = m_world.make<FakeItem>();
    root->type = WiaItemTypeRoot | WiaItemTypeFolder | WiaItemTypeDevice;
    FakeItem* item = m_world.item(kScannable, u"Top");
    item->transfer->behaviour.data = "BM the scanned page";
    root->children = {item};
    sane::wia::DeviceProperty property;
    property.Mode = "Color";
    property.Resolution = 300;
    std::u16string path;
    // FetchImage is run on a root whose only child is the Top item; path receives where the scan
    // was saved.
    ASSERT_TRUE(SUCCEEDED(FetchImage(property, root, path)));

    const QString file = QString::fromStdU16String(path);
    const QString dir = QFileInfo(file).path();
    EXPECT_EQ(QFileInfo(file).fileName(), "Top.BMP");
    // The scan directory sits directly below TMPDIR.
    EXPECT_EQ(QFileInfo(dir).path(), m_root.path());
    // Either the usual name, or that name plus a '-' suffix when the usual one can't be used.
    EXPECT_TRUE(dir == usual() || dir.startsWith(usual() + "-")) << dir.toStdString();

    struct stat st;
    // lstat doesn't follow links, so a link left at the usual name would fail S_ISDIR.
    ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());

    QFile scan(file);
    ASSERT_TRUE(scan.open(QIODevice::ReadOnly));
    EXPECT_EQ(scan.readAll(), "BM the scanned page");

    // Nothing reached what an attacker planted.
    const QString planted = usual() + "/Top.BMP";
    // The planted file is checked only when the scan went elsewhere; size 0 shows nothing was
    // written into it.
    if (dir != usual() && QFileInfo::exists(planted)) {
        EXPECT_EQ(QFileInfo(planted).size(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanTempDir,
    ::testing::Values(
        Hostile{"shared sticky TMPDIR",
                [](const QString& root, const QString&) { return chmodPath(root, 01777); }},
        Hostile{"world writable TMPDIR",
                [](const QString& root, const QString&) { return chmodPath(root, 0777); }},
        Hostile{"usual directory world writable with a planted file",
                [](const QString& root, const QString& usual) {
                    // The usual directory is ours but world writable, with a file already in it.
                    return chmodPath(root, 01777) && squat(usual, ::geteuid());
                }},
        Hostile{"usual directory of another user with a planted file",
                [](const QString& root, const QString& usual) {
                    // Giving files to another uid needs root, so this case skips otherwise.
                    return ::geteuid() == 0 && chmodPath(root, 01777) && squat(usual, 65534);
                }},
        Hostile{"usual name a link to another directory",
                [](const QString& root, const QString& usual) {
                    const QString elsewhere = root + "/elsewhere";
                    // The usual name becomes a link to a world-writable directory.
                    return QDir().mkdir(elsewhere) && chmodPath(elsewhere, 0777) &&
                           QFile::link(elsewhere, usual);
                }},
        Hostile{"usual name a file",
                [](const QString&, const QString& usual) {
                    QFile file(usual);
                    // A regular file occupies the usual name, so no directory can be made there.
                    return file.open(QIODevice::WriteOnly);
                }}),
    [](const ::testing::TestParamInfo<Hostile>& info) {
        // gtest names allow only letters, digits and '_', so "usual name a file" becomes
        // "usual_name_a_file".
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

} // namespace
