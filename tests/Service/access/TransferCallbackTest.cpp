/*
 * Tests WiaTransferCallback's reference counting, its QueryInterface table, which transfer
 * messages it logs, and how GetNextStream turns an item name into a file in the private temporary
 * directory. The fixture sets TMPDIR through PrivateTmpDir before the callback exists, and
 * nextStream writes "BM" into each stream, so file checks compare against that. The tests read the
 * members m_szFileName, m_lRefCount and m_pszExtension directly.
 */
#include "LogCapture.h"
#include "PrivateTmpDir.h"
#include "access/cwiatransfercallback.h"
#include "com/ComPtr.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Releases the test's own reference at the end.
struct CallbackHolder {
    // A new callback starts with one reference, which the destructor gives back, deleting the
    // object.
    WiaTransferCallback* callback = new WiaTransferCallback();
    ~CallbackHolder() { callback->Release(); }
    WiaTransferCallback* operator->() const { return callback; }
};

// m_szFileName holds the NUL-terminated path of the last stream asked for.
QString fileName(const WiaTransferCallback& callback)
{
    return QString::fromUtf16(callback.m_szFileName);
}

class TransferCallbackTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_tmp.isValid()); }

    // GetNextStream for an item; the stream, if any, is released at once.
    HRESULT nextStream(const std::u16string& itemName, const std::u16string& fullName = u"full")
    {
        BSTR name = SysAllocStringLen(itemName.data(), UINT(itemName.size()));
        BSTR full = SysAllocStringLen(fullName.data(), UINT(fullName.size()));
        // A non-null sentinel, so a failing call must be seen to clear the out pointer.
        IStream* stream = reinterpret_cast<IStream*>(1);
        const HRESULT hr = m_callback->GetNextStream(0, name, full, &stream);
        if (SUCCEEDED(hr) && stream) {
            stream->Write("BM", 2, nullptr);
            stream->Release();
        } else {
            EXPECT_EQ(stream, nullptr);
        }
        SysFreeString(name);
        SysFreeString(full);
        return hr;
    }
    QString inTmp(const QString& name) const { return m_tmp.path() + '/' + name; }

    // Declared before m_callback, so TMPDIR is set before the callback is made and is restored
    // only after the callback is released.
    PrivateTmpDir m_tmp;
    CallbackHolder m_callback;
};

} // namespace

TEST(WiaTransferCallback, FreshObjectHasOneReferenceAndNoFile)
{
    auto* callback = new WiaTransferCallback();
    EXPECT_EQ(callback->m_lRefCount.load(), 1);
    EXPECT_EQ(std::u16string(callback->m_pszExtension), u"BMP");
    EXPECT_EQ(callback->m_szFileName[0], u'\0');
    EXPECT_EQ(callback->AddRef(), 2u);
    EXPECT_EQ(callback->Release(), 1u);
    // The count reaches zero here, which deletes the object.
    EXPECT_EQ(callback->Release(), 0u); // deletes the object
}

struct QueryCase {
    const char* what;
    IID iid;
    HRESULT result;
};

class WiaTransferCallbackQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(WiaTransferCallbackQuery, AnswersOnlyItsTwoInterfaces)
{
    CallbackHolder holder;
    // Sentinel: a refusal must set out to nullptr.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(holder->QueryInterface(GetParam().iid, &out), GetParam().result);
    if (GetParam().result == S_OK) {
        EXPECT_EQ(out, static_cast<IWiaTransferCallback*>(holder.callback));
        // A successful query adds a reference, given back so the holder ends at one.
        EXPECT_EQ(holder->m_lRefCount.load(), 2);
        holder->Release();
    } else {
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(holder->m_lRefCount.load(), 1);
    }
}

void PrintTo(const QueryCase& c, std::ostream* os)
{
    *os << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WiaTransferCallbackQuery,
    ::testing::Values(QueryCase{"IUnknown", IID_IUnknown, S_OK},
                      QueryCase{"IWiaTransferCallback", IID_IWiaTransferCallback, S_OK},
                      QueryCase{"IStream", IID_IStream, E_NOINTERFACE},
                      QueryCase{"IWiaTransfer", IID_IWiaTransfer, E_NOINTERFACE},
                      QueryCase{"IWiaItem2", IID_IWiaItem2, E_NOINTERFACE}),
    [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.what); });

TEST(WiaTransferCallback, QueryWithNullOutPointerTakesNoReference)
{
    CallbackHolder holder;
    EXPECT_EQ(holder->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(holder->m_lRefCount.load(), 1);
}

TEST(WiaTransferCallback, TransferCallbackLogsTheMessageTypeOnly)
{
    struct Case {
        LONG message;
        QStringList lines;
    };
    CallbackHolder holder;
    // A file name set by hand; it should appear only in the end-of-transfer log line.
    holder->m_szFileName[0] = u'/';
    holder->m_szFileName[1] = u'x';
    const Case cases[] = {
        {WIA_TRANSFER_MSG_STATUS, {"WIA_TRANSFER_MSG_STATUS"}},
        {WIA_TRANSFER_MSG_END_OF_STREAM, {"WIA_TRANSFER_MSG_END_OF_STREAM"}},
        {WIA_TRANSFER_MSG_END_OF_TRANSFER,
         {"WIA_TRANSFER_MSG_END_OF_TRANSFER", "m_szFileName \"/x\""}},
        {WIA_TRANSFER_MSG_DEVICE_STATUS, {}},
        {WIA_TRANSFER_MSG_NEW_PAGE, {}},
        {0, {}},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // The percent, byte count and error never reach the log; only the message type does.
        WiaTransferParams params{c.message, 50, 1000, E_FAIL};
        EXPECT_EQ(holder->TransferCallback(0, &params), S_OK) << c.message;
        EXPECT_EQ(log.lines(), c.lines) << c.message;
    }
    // Null params still return S_OK.
    EXPECT_EQ(holder->TransferCallback(0, nullptr), S_OK);
}

TEST_F(TransferCallbackTest, NullStreamPointerIsRefusedWithoutAFile)
{
    LogCapture log;
    BSTR name = SysAllocString(u"Top");
    EXPECT_EQ(m_callback->GetNextStream(0, name, name, nullptr), E_INVALIDARG);
    SysFreeString(name);
    EXPECT_EQ(fileName(*m_callback.callback), "");
    EXPECT_TRUE(m_tmp.entries().isEmpty());
    // -2147024809 is E_INVALIDARG printed as a signed decimal.
    EXPECT_TRUE(log.has("GetNextStream() was called with invalid parameters -2147024809"));
}

TEST_F(TransferCallbackTest, StreamIsAFileNamedAfterTheItem)
{
    LogCapture log;
    EXPECT_EQ(nextStream(u"Top", u"0000\\Root\\Top"), S_OK);
    EXPECT_EQ(fileName(*m_callback.callback), inTmp("Top.BMP"));
    QFile file(inTmp("Top.BMP"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "BM");

    const QStringList call = log.startingWith("Call GetNextStream ");
    ASSERT_EQ(call.size(), 1);
    // The expected text has doubled backslashes because the log escapes each backslash of the full
    // name.
    EXPECT_TRUE(call[0].startsWith("Call GetNextStream 0 \"Top\" \"0000\\\\Root\\\\Top\" 0x"))
        << call[0].toStdString();
    // The expected message has two spaces before the quoted path.
    EXPECT_TRUE(log.has("Save transfer file to  \"" + inTmp("Top.BMP") + "\""));
}

TEST_F(TransferCallbackTest, TwoNamesGiveTwoFilesAndKeepTheSecond)
{
    EXPECT_EQ(nextStream(u"Flatbed", u"0000\\Root\\Flatbed"), S_OK);
    EXPECT_EQ(nextStream(u"Feeder", u"0000\\Root\\Feeder"), S_OK);
    EXPECT_EQ(fileName(*m_callback.callback), inTmp("Feeder.BMP"));
    // The first file stays on disk; only the remembered name moves to the second.
    EXPECT_EQ(m_tmp.entries(), QStringList({"Feeder.BMP", "Flatbed.BMP"}));
}

TEST_F(TransferCallbackTest, ExistingFileIsOverwritten)
{
    {
        QFile old(inTmp("Top.BMP"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Longer than "BM", so reading back exactly "BM" shows the file was truncated, not just
        // written over at its start.
        old.write("an older, longer scan");
    }
    EXPECT_EQ(nextStream(u"Top"), S_OK);
    QFile file(inTmp("Top.BMP"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "BM");
}

TEST_F(TransferCallbackTest, LongPathIsCutTo1023Characters)
{
    // A deep temporary directory, so that the cut name is still a valid file name.
    QString deep = m_tmp.path();
    // Adds 101-character steps until at least 900 characters, so the 300-character name pushes the
    // full path past 1023 and the cut falls inside the name.
    while (deep.size() < 900)
        deep += "/" + QString(100, 'd');
    ASSERT_TRUE(QDir().mkpath(deep));
    // The callback reads TMPDIR when asked for a stream; PrivateTmpDir's destructor restores the
    // variable afterwards.
    qputenv("TMPDIR", deep.toUtf8());

    const std::u16string name(300, u'n');
    const QString full =
        PrivateTmpDir::privateBelow(deep) + '/' + QString::fromStdU16String(name) + ".BMP";
    ASSERT_GT(full.size(), 1023);
    EXPECT_EQ(nextStream(name), S_OK);
    // The stored path is the first 1023 characters of the full path, without ".BMP".
    EXPECT_EQ(fileName(*m_callback.callback), full.left(1023));
    EXPECT_TRUE(QFileInfo::exists(full.left(1023)));
}

TEST_F(TransferCallbackTest, PathCutInsideTooLongANameFailsWithTheCutPath)
{
    LogCapture log;
    // With 2000 characters the cut falls inside the name, creating the file fails, and the stored
    // name still holds the cut path.
    const std::u16string name(2000, u'n');
    const QString full = inTmp(QString::fromStdU16String(name) + ".BMP");
    EXPECT_TRUE(FAILED(nextStream(name)));
    EXPECT_EQ(fileName(*m_callback.callback), full.left(1023));
    EXPECT_EQ(log.startingWith("Failed to Create a Stream on File  \"" + full.left(1023)).size(),
              1);
    EXPECT_TRUE(m_tmp.entries().isEmpty());
}

TEST_F(TransferCallbackTest, SymbolicLinkAtTheFileIsNotFollowed)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString target = elsewhere.path() + "/precious";
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    // A link sits at the exact name the callback will choose.
    ASSERT_TRUE(QFile::link(target, inTmp("Top.BMP")));

    LogCapture log;
    // The link makes the call fail rather than write into the file it points to.
    EXPECT_TRUE(FAILED(nextStream(u"Top")));
    EXPECT_EQ(fileName(*m_callback.callback), inTmp("Top.BMP"));
    EXPECT_EQ(log.startingWith("Failed to Create a Stream on File ").size(), 1);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "keep me");
}

TEST_F(TransferCallbackTest, ItemNameStaysAFileInsideTheTemporaryDirectory)
{
    struct Case {
        std::u16string itemName;
        QString file;
    };
    // '/' and NUL become '_', ".." stays as text and gains ".BMP", and an empty name gives the
    // hidden ".BMP", which entries() still lists.
    const Case cases[] = {
        {u"../escape", ".._escape.BMP"},         {u"a/b/c", "a_b_c.BMP"},
        {u"/etc/passwd", "_etc_passwd.BMP"},     {u"..", "...BMP"},
        {std::u16string(u"a\0b", 3), "a_b.BMP"}, {u"", ".BMP"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextStream(c.itemName), S_OK) << c.file.toStdString();
        EXPECT_EQ(fileName(*m_callback.callback), inTmp(c.file));
        EXPECT_TRUE(QFileInfo(inTmp(c.file)).isFile()) << c.file.toStdString();
    }
    // One separate file for each case, all inside the directory.
    EXPECT_EQ(m_tmp.entries().size(), int(std::size(cases)));
    EXPECT_FALSE(QDir(m_tmp.root()).exists("escape.BMP"));
}

TEST_F(TransferCallbackTest, UnusableTemporaryDirectoryFailsWithoutANewPath)
{
    // A 1100-character path component makes the directory unusable, so the call fails and no name
    // is stored.
    qputenv("TMPDIR", QByteArray("/") + QByteArray(1100, 'x'));
    EXPECT_TRUE(FAILED(nextStream(u"Top")));
    EXPECT_EQ(fileName(*m_callback.callback), "");
}
