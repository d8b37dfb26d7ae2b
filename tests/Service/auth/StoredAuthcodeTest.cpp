// The auth code as an operator may write it by hand into the settings file.
#include "auth/StoredAuthcode.h"
#include "ConfigServer.h"
#include "ServiceTestSupport.h"
#include "wiahelper.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include <sys/time.h>

#include <optional>

namespace {

using servicetest::LogCapture;

// Replaces the settings file with text. Each write gets a later time stamp,
// so that the settings store sees the change.
void writeSettingsFile(const QByteArray& text)
{
    static long stamp = 1700000000;
    ConfigHandler().SetAll({{"Authcode", "placeholder"}}); // the file and its directory exist
    const QString path = QSettings().fileName();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\n" + text + "\n");
    file.close();
    const timeval times[2] = {{stamp, 0}, {stamp, 0}};
    ++stamp;
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

bool passes(Sane::WiaHelper& helper, const std::string& given)
{
    std::vector<sane::wia::Device> out;
    try {
        helper.ListDevice(out, servicetest::authWith(given));
        return true;
    } catch (const sane::wia::Exception& e) {
        EXPECT_EQ(e.Code, -1);
        EXPECT_EQ(e.Description, "Error Authcode");
        return false;
    }
}

struct HandWritten {
    const char* line;
    // The code it holds; nullopt when no code may match.
    std::optional<std::string> code;
};

void PrintTo(const HandWritten& written, std::ostream* os)
{
    *os << written.line;
}

class HandWrittenCode : public ::testing::TestWithParam<HandWritten> {};

TEST_P(HandWrittenCode, NeverBecomesTheEmptyCode)
{
    writeSettingsFile(GetParam().line);
    LogCapture::clear();
    Sane::WiaHelper helper;
    const std::optional<std::string>& code = GetParam().code;

    for (const std::string given : {"", "abc", "def", "abc,def", "abc, def", "abc def"})
        EXPECT_EQ(passes(helper, given), code && *code == given) << given;

    // The reason is logged at most once (the first test to meet a bad value
    // logs it; see below).
    const int notices = LogCapture::linesWith("is not plain text").size();
    EXPECT_LE(notices, code ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandWrittenCode,
    ::testing::Values(HandWritten{"Authcode=abc,def", std::nullopt},
                      HandWritten{"Authcode=abc, def", std::nullopt},
                      HandWritten{"Authcode=,", std::nullopt},
                      HandWritten{"Authcode=@ByteArray(abc)", std::nullopt},
                      HandWritten{"Authcode=@Size(1 2)", std::nullopt},
                      HandWritten{"Authcode=\"abc,def\"", std::string("abc,def")},
                      HandWritten{"Authcode=abc", std::string("abc")},
                      HandWritten{"Authcode=\"abc def\"", std::string("abc def")},
                      HandWritten{"Authcode=", std::string("")}),
    [](const ::testing::TestParamInfo<HandWritten>& info) {
        return "line" + std::to_string(info.index);
    });

TEST(StoredAuthcode, ReasonIsLoggedOnceUntilTheCodeIsSetAgain)
{
    writeSettingsFile("Authcode=abc,def");
    QSettings().sync();
    LogCapture::clear();
    Sane::WiaHelper helper;
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(passes(helper, ""));
    const QStringList notices = LogCapture::linesWith("is not plain text");
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].contains(QSettings().fileName())) << notices[0].toStdString();

    ConfigHandler().SetAll({{"Authcode", "abc,def"}});
    EXPECT_TRUE(passes(helper, "abc,def"));

    writeSettingsFile("Authcode=abc,def");
    EXPECT_FALSE(passes(helper, ""));
    EXPECT_EQ(LogCapture::linesWith("is not plain text").size(), 2);
}

} // namespace
