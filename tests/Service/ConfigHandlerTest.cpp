/*
 * Calls ConfigHandler in-process and checks how it keeps the auth code. The settings directory and
 * file end up owner-only, even under a 022 umask and after the file is loosened. No log line
 * carries the code. A missing Authcode key, a write the disk refuses, or a code that is not valid
 * UTF-8 each throw and leave the old code in place. Valid UTF-8 codes come back byte for byte. Two
 * parameterised suites drive the UTF-8 cases, named through caseName.
 */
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
#include <stdexcept>

namespace {

using servicetest::LogCapture;

// Returns permission bits together with the setuid, setgid and sticky bits. It returns 0 when stat
// fails, so a missing path fails every comparison below.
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
    // A 022 umask and a 0755 directory are the looser defaults the handler must tighten to 0700
    // and 0600; the old mask is restored afterwards.
    const mode_t oldMask = ::umask(022);
    QDir().mkpath(dir);
    ::chmod(QFile::encodeName(dir).constData(), 0755);

    ConfigHandler().SetAll({{"Authcode", "first"}});
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);

    // The store rewrites the file on every change.
    ::chmod(QFile::encodeName(file).constData(), 0644);
    // The file was loosened to 0644 before this second SetAll, so 0600 here shows the handler
    // tightens an existing file as well as a new one.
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
    // The helper is called with a wrong code (the code plus "x"), which must throw, and then with
    // the right one. Both paths must keep the code out of the log.
    Sane::WiaHelper helper;
    std::vector<sane::wia::Device> out;
    EXPECT_THROW(helper.ListDevice(out, servicetest::authWith(code + "x")), sane::wia::Exception);
    helper.ListDevice(out, servicetest::authWith(code));

    const QStringList lines = LogCapture::lines();
    // The calls are logged by name alone, and no line contains even the "s3cret" prefix.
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
    // SIGXFSZ is ignored so that a write past the 1-byte limit fails with an error instead of
    // ending the process. Both the limit and the signal are restored right after.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    tiny.rlim_cur = 1;
    ::setrlimit(RLIMIT_FSIZE, &tiny);
    EXPECT_THROW(ConfigHandler().SetAll({{"Authcode", "lost"}}), std::runtime_error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);

    // The failed store left "before" readable, and a later SetAll still works, so the failure
    // leaves nothing half-written.
    std::map<std::string, std::string> all;
    ConfigHandler().GetAll(all);
    EXPECT_EQ(all["Authcode"], "before");
    ConfigHandler().SetAll({{"Authcode", "after"}});
    ConfigHandler().GetAll(all);
    EXPECT_EQ(all["Authcode"], "after");
}

struct CodeBytes {
    const char* what;
    std::string bytes;
};

// Makes gtest print the case's description instead of its raw bytes.
void PrintTo(const CodeBytes& code, std::ostream* os)
{
    *os << code.what;
}

// Keeps only letters and digits, since gtest names allow no other characters; for example "Latin-1
// byte" becomes "Latin_1_byte".
std::string caseName(const ::testing::TestParamInfo<CodeBytes>& info)
{
    std::string name;
    for (const char* c = info.param.what; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// Such a code could never be read back as sent: refused, the old one kept.
class SetAllNotUtf8 : public ::testing::TestWithParam<CodeBytes> {};

TEST_P(SetAllNotUtf8, IsRefusedAndTheOldCodeKept)
{
    ConfigHandler().SetAll({{"Authcode", "kept"}});
    try {
        ConfigHandler().SetAll({{"Authcode", GetParam().bytes}});
        ADD_FAILURE() << "SetAll passed";
    } catch (const std::invalid_argument& e) {
        // The handler raises std::invalid_argument; the end-to-end test sees the same text.
        EXPECT_STREQ(e.what(), "the auth code is not valid UTF-8; the old code is kept");
    }
    std::map<std::string, std::string> all;
    ConfigHandler().GetAll(all);
    EXPECT_EQ(all["Authcode"], "kept");
}

INSTANTIATE_TEST_SUITE_P(Cases, SetAllNotUtf8,
                         ::testing::Values(CodeBytes{"Latin-1 byte", "caf\xE9"},
                                           CodeBytes{"stray continuation byte", "ab\x80"},
                                           CodeBytes{"truncated sequence at the end", "ab\xE6\x97"},
                                           CodeBytes{"truncated sequence inside", "\xE6\x97x"},
                                           CodeBytes{"overlong NUL", std::string("\xC0\x80")},
                                           CodeBytes{"overlong slash", "\xE0\x80\xAF"},
                                           CodeBytes{"surrogate", "\xED\xA0\x80"},
                                           CodeBytes{"above U+10FFFF", "\xF4\x90\x80\x80"},
                                           CodeBytes{"byte FF", "\xFF"}),
                         caseName);

class SetAllUtf8 : public ::testing::TestWithParam<CodeBytes> {};

TEST_P(SetAllUtf8, IsStoredByteForByte)
{
    ConfigHandler().SetAll({{"Authcode", GetParam().bytes}});
    std::map<std::string, std::string> all;
    ConfigHandler().GetAll(all);
    EXPECT_EQ(all["Authcode"], GetParam().bytes);
}

// Covers codes that must be accepted as they are: the empty code, the largest code point and
// U+FFFD itself.
INSTANTIATE_TEST_SUITE_P(Cases, SetAllUtf8,
                         ::testing::Values(CodeBytes{"ASCII", "plain"}, CodeBytes{"empty", ""},
                                           CodeBytes{"two to four bytes",
                                                     "\xC3\xBC\xE6\x97\xA5\xF0\x9F\x94\x91"},
                                           CodeBytes{"largest code point", "\xF4\x8F\xBF\xBF"},
                                           CodeBytes{"U+FFFD itself", "\xEF\xBF\xBD"}),
                         caseName);

} // namespace
