#include "ConfigServer.h"
#include "ServiceTestSupport.h"
#include "wiahelper.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

namespace {

using servicetest::LogCapture;

mode_t modeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

TEST(ConfigHandler, SettingsFileIsReadableByItsOwnerOnly)
{
    const QString file = QSettings().fileName();
    const QString dir = QFileInfo(file).absolutePath();
    const mode_t oldMask = ::umask(022);
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0755);

    ConfigHandler().SetAll({{"Authcode", "first"}});
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);

    // The store rewrites the file on every change.
    ::chmod(QFile::encodeName(file).constData(), 0644);
    ConfigHandler().SetAll({{"Authcode", "second"}});
    EXPECT_EQ(modeOf(file), 0600u);
    ::umask(oldMask);

    std::map<std::string, std::string> all;
    ConfigHandler().GetAll(all);
    EXPECT_EQ(all, (std::map<std::string, std::string>{{"Authcode", "second"}}));
}

TEST(ConfigHandler, NoLogLineCarriesTheCode)
{
    const std::string code = "s3cret-Qz81";
    LogCapture::clear();
    ConfigHandler().SetAll({{"Authcode", code}});
    std::map<std::string, std::string> all;
    ConfigHandler().GetAll(all);
    ASSERT_EQ(all["Authcode"], code);
    Sane::WiaHelper helper;
    std::vector<sane::wia::Device> out;
    EXPECT_THROW(helper.ListDevice(out, servicetest::authWith(code + "x")), sane::wia::Exception);
    helper.ListDevice(out, servicetest::authWith(code));

    const QStringList lines = LogCapture::lines();
    EXPECT_TRUE(lines.contains("SetAll\n"));
    EXPECT_TRUE(lines.contains("GetAll\n"));
    EXPECT_TRUE(LogCapture::linesWith("s3cret").isEmpty()) << lines.join('|').toStdString();
}

TEST(ConfigHandler, SetAllWithoutAuthcodeKeepsTheOldCode)
{
    ConfigHandler().SetAll({{"Authcode", "kept"}});
    for (const std::map<std::string, std::string>& settings :
         {std::map<std::string, std::string>{}, {{"authcode", "x"}, {"Other", "y"}}}) {
        try {
            ConfigHandler().SetAll(settings);
            ADD_FAILURE() << "SetAll passed";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "invalid map<K, T> key");
        }
    }
    std::map<std::string, std::string> all;
    ConfigHandler().GetAll(all);
    EXPECT_EQ(all["Authcode"], "kept");
}

TEST(ConfigHandler, SetAllThatCannotBeStoredFails)
{
    ConfigHandler().SetAll({{"Authcode", "before"}});

    // Writes of more than a byte now fail; the stored file stays as it was.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    tiny.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    EXPECT_THROW(ConfigHandler().SetAll({{"Authcode", "lost"}}), std::runtime_error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    std::map<std::string, std::string> all;
    ConfigHandler().GetAll(all);
    EXPECT_EQ(all["Authcode"], "before");
    ConfigHandler().SetAll({{"Authcode", "after"}});
    ConfigHandler().GetAll(all);
    EXPECT_EQ(all["Authcode"], "after");
}

} // namespace
