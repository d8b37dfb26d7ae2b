/*
 * Runs the real client executable through runClient and ClientProcess against fake Manager and
 * Config servers built in SetUp, both backed by one shared FakeScanners whose devices, Base64
 * images, info and auth code each test sets before the client starts. Each test then checks the
 * exit status, the exact standard output and error text, the files left in a TempDir, and what the
 * fake recorded: the last fetched device, the fetch count and the stored code. TearDown releases
 * any held images so no FetchImage stays blocked while the fixture's servers stop. The tests
 * outside the fixture start no servers, so they see refused connections or usage errors only.
 */
#include "ClientProcess.h"
#include "FakeServices.h"
#include "Ports.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A refused code: the service's own text, then the ways to give one.
const char kRefusedCode[] =
    "sorvik-client: the service refused the call: Error Authcode (code -1); "
    "give its code with --auth CODE, SORVIK_AUTH or --auth-stdin\n";

// Both devices list four modes and resolutions up to 600, which the scan checks rely on: 600 is
// the highest accepted and 601 is refused. The Property values are the settings a scan sends back
// unchanged when it is given no options.
sane::wia::Device makeDevice(const std::string& id, const std::string& name)
{
    sane::wia::Device device;
    device.ID = id;
    device.Name = name;
    device.Description = name + " scanner";
    device.Option.Mode = {"None", "Color", "Text"};
    device.Option.Resolution = {600, 300, 150, 75};
    device.Option.Brightness.Min = -1000;
    device.Option.Brightness.Max = 1000;
    device.Option.Brightness.Quant = 1;
    device.Option.Contrast.Min = -1000;
    device.Option.Contrast.Max = 1000;
    device.Option.Contrast.Quant = 1;
    device.Property.Mode = "Color";
    device.Property.Resolution = 300;
    device.Property.Brightness = 0;
    device.Property.Contrast = 0;
    return device;
}

// A small "image": every byte value, so a decoding slip shows.
std::string sampleImage()
{
    // 40 rounds of 256 values give 10240 bytes, the size the scan test expects in "Wrote 10240
    // bytes".
    std::string bytes;
    for (int round = 0; round < 40; ++round)
        for (int b = 0; b < 256; ++b)
            bytes.push_back(static_cast<char>(b));
    return bytes;
}

std::string base64(const std::string& bytes)
{
    // Qt's Base64 without line breaks is the text the fake hands back from FetchImage, which the
    // client has to decode.
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

class ClientTest : public ::testing::Test {
protected:
    void TearDown() override { fake->releaseImages(); }

    void SetUp() override
    {
        // test:1 gets an empty image, which the failure test reads as the service returning no
        // image.
        fake->devices = {makeDevice("test:0", "Flatbed"), makeDevice("test:1", "Feeder")};
        fake->imagesById["test:0"] = base64(sampleImage());
        fake->imagesById["test:1"] = "";
        fake->info["Host"] = "192.0.2.10,198.51.100.7";
        // Both processors share the one fake, so a code stored through Config is the code Manager
        // checks. Each FakeServer constructor returns only once its server listens, so a client
        // started right after can connect.
        manager = std::make_unique<FakeServer>(std::make_shared<sane::wia::ManagerProcessor>(fake),
                                               rpc::kManagerPort);
        config = std::make_unique<FakeServer>(std::make_shared<config::ConfigProcessor>(fake),
                                              rpc::kConfigPort);
    }

    std::shared_ptr<FakeScanners> fake = std::make_shared<FakeScanners>();
    std::unique_ptr<FakeServer> manager;
    std::unique_ptr<FakeServer> config;
    // The fixture destroys its members in reverse order, so this directory goes first and the
    // servers follow.
    TempDir dir;
};

TEST_F(ClientTest, ListPrintsEachScanner)
{
    // Only test:1 changes, so the listing shows each device's own current settings, and an empty
    // resolution list prints "(none)".
    fake->devices[1].Property.Mode = "Text";
    fake->devices[1].Property.Resolution = 150;
    fake->devices[1].Property.Brightness = 10;
    fake->devices[1].Property.Contrast = -20;
    fake->devices[1].Option.Resolution = {};

    const ClientRun run = runClient({"list", "--auth", "secret"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "ID:          test:0\n"
              "  Name:        Flatbed\n"
              "  Description: Flatbed scanner\n"
              "  Modes:       None, Color, Text (--mode Gray scans grey, any other mode colour)\n"
              "  Resolutions: 600, 300, 150, 75\n"
              "  Brightness:  -1000 to 1000, step 1\n"
              "  Contrast:    -1000 to 1000, step 1\n"
              "  Settings:    mode Color, resolution 300, brightness 0, contrast 0\n"
              "ID:          test:1\n"
              "  Name:        Feeder\n"
              "  Description: Feeder scanner\n"
              "  Modes:       None, Color, Text (--mode Gray scans grey, any other mode colour)\n"
              "  Resolutions: (none)\n"
              "  Brightness:  -1000 to 1000, step 1\n"
              "  Contrast:    -1000 to 1000, step 1\n"
              "  Settings:    mode Text, resolution 150, brightness 10, contrast -20\n");
    EXPECT_EQ(run.err, "");
}

TEST_F(ClientTest, ListWithoutScanners)
{
    // With no devices the listing is a message and exit 0, not an error.
    fake->devices.clear();
    const ClientRun run = runClient({"list", "--auth", "secret"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "No scanners found.\n");
}

TEST_F(ClientTest, WrongAuthCodeIsRefused)
{
    const std::string output = (dir.path() / "scan.bmp").string();
    // The calls cover a code with a trailing space, no code at all (ClientProcess drops
    // SORVIK_AUTH from the environment), and a code differing only in case; the refused scan must
    // also leave no output file.
    const std::vector<std::vector<std::string>> calls = {
        {"list", "--auth", "secret "},
        {"list"},
        {"scan", "--auth", "Secret", "--device", "test:0", "--output", output},
    };
    for (const auto& call : calls) {
        const ClientRun run = runClient(call);
        EXPECT_EQ(run.exitCode, 1) << call[0];
        EXPECT_EQ(run.err, kRefusedCode);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(ClientTest, GetAuthAndSetAuth)
{
    // get-auth needs no code: the fake's GetAll checks none and returns the starting code
    // "secret".
    ClientRun run = runClient({"get-auth"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "secret\n");

    // A code with non-ASCII bytes and a space must reach the service byte for byte.
    const std::string code = "n\xc3\xa9w code";
    run = runClient({"set-auth", code});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fake->authCode(), code);

    run = runClient({"get-auth"});
    EXPECT_EQ(run.out, code + "\n");
    // Once set, the new code is accepted and the old one refused.
    EXPECT_EQ(runClient({"list", "--auth", code}).exitCode, 0);
    EXPECT_EQ(runClient({"list", "--auth", "secret"}).exitCode, 1);
}

// The code need not be on the command line, where other local users see it.
TEST_F(ClientTest, AuthCodeFromTheEnvironmentOrStandardInput)
{
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::string input;
        std::vector<std::string> environment;
        int exitCode;
    } cases[] = {
        {"environment", {"list"}, "", {"SORVIK_AUTH=secret"}, 0},
        {"wrong code in the environment", {"list"}, "", {"SORVIK_AUTH=secret "}, 1},
        {"--auth wins over the environment",
         {"list", "--auth", "secret"},
         "",
         {"SORVIK_AUTH=x"},
         0},
        {"standard input", {"list", "--auth-stdin"}, "secret\n", {}, 0},
        {"standard input without a line feed", {"list", "--auth-stdin"}, "secret", {}, 0},
        {"only the first line", {"list", "--auth-stdin"}, "secret\nmore\n", {}, 0},
        {"--auth-stdin wins over the environment",
         {"list", "--auth-stdin"},
         "secret\n",
         {"SORVIK_AUTH=x"},
         0},
        {"wrong code on standard input", {"list", "--auth-stdin"}, "secret \n", {}, 1},
        {"an empty line is the empty code", {"list", "--auth-stdin"}, "\n", {}, 1},
        {"scan",
         {"scan", "--auth-stdin", "--device", "test:0", "--output", "-"},
         "secret\n",
         {},
         0},
    };
    for (const auto& c : cases) {
        // The scan case gives "-" as its output placeholder; it is swapped for a path inside the
        // temporary directory.
        std::vector<std::string> arguments = c.arguments;
        if (arguments[0] == "scan")
            arguments.back() = (dir.path() / "scan.bmp").string();
        const ClientRun run = runClient(arguments, c.input, c.environment);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what << ": " << run.err;
        // Only refused cases check the message, which must be the same refusal text whichever way
        // the code came.
        if (c.exitCode == 1) {
            EXPECT_EQ(run.err, kRefusedCode) << c.what;
        }
    }
}

TEST_F(ClientTest, SetAuthFromStandardInput)
{
    // A comma in the code checks that the whole first line is taken as the code.
    const std::string code = "n\xc3\xa9w code, with a comma";
    ClientRun run = runClient({"set-auth", "--auth-stdin"}, code + "\n");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(fake->authCode(), code);
    EXPECT_EQ(runClient({"list"}, "", {"SORVIK_AUTH=" + code}).exitCode, 0);

    // Nothing at all on standard input sets nothing.
    run = runClient({"set-auth", "--auth-stdin"}, "");
    // Exit 2 is the usage-error status that bad command lines also get, and the stored code keeps
    // its previous value.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("no code on standard input"), std::string::npos) << run.err;
    EXPECT_EQ(fake->authCode(), code);
}

TEST_F(ClientTest, InfoPrintsTheAddresses)
{
    const ClientRun run = runClient({"info"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Host: 192.0.2.10,198.51.100.7\n");
}

struct ScanCase {
    std::vector<std::string> options;
    sane::wia::DeviceProperty expected;
};

sane::wia::DeviceProperty property(const std::string& mode, int resolution, int brightness,
                                   int contrast)
{
    sane::wia::DeviceProperty p;
    p.Mode = mode;
    p.Resolution = resolution;
    p.Brightness = brightness;
    p.Contrast = contrast;
    return p;
}

TEST_F(ClientTest, ScanWritesTheDecodedImageWithTheSettingsAsked)
{
    // Each case's options follow the fixed arguments, and its expected settings are what the fake
    // finds in the device record FetchImage received. The Gray, Color, 1 dpi and 451 dpi cases
    // show the client takes Gray and Color whatever the device lists, and any resolution from 1 to
    // the highest listed, even one not in the list.
    const std::vector<ScanCase> cases = {
        {{}, property("Color", 300, 0, 0)},
        {{"--resolution", "150"}, property("Color", 150, 0, 0)},
        {{"--mode", "Text", "--resolution", "75", "--brightness", "10", "--contrast", "-5"},
         property("Text", 75, 10, -5)},
        // Gray and Color whatever the scanner lists; 1 dpi to its highest.
        {{"--mode", "Gray", "--resolution", "1"}, property("Gray", 1, 0, 0)},
        {{"--mode", "Color", "--resolution", "600"}, property("Color", 600, 0, 0)},
        {{"--mode", "None", "--resolution", "451"}, property("None", 451, 0, 0)},
    };
    for (const auto& c : cases) {
        // Every case writes the same path and removes it at the end, so each case starts without a
        // file.
        const std::string output = (dir.path() / "scan.bmp").string();
        std::vector<std::string> arguments = {"scan",   "--auth",   "secret", "--device",
                                              "test:0", "--output", output};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());

        const ClientRun run = runClient(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // 10240 is the decoded size, not the length of the Base64 text.
        EXPECT_EQ(run.out, "Wrote 10240 bytes to " + output + "\n");
        EXPECT_EQ(readFile(output), sampleImage());
        // The settings are checked in the record that FetchImage carried, so they must travel with
        // the fetch itself.
        const sane::wia::Device sent = fake->lastFetched();
        EXPECT_EQ(sent.ID, "test:0");
        EXPECT_EQ(sent.Property, c.expected) << c.options.size() << " options";
        fs::remove(output);
    }
}

// The output is a new file; one that it replaces keeps its permissions.
TEST_F(ClientTest, ScanOutputHasTheUsualPermissions)
{
    const std::string fresh = (dir.path() / "fresh.bmp").string();
    const std::string kept = (dir.path() / "kept.bmp").string();
    std::ofstream(kept) << "an earlier scan";
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // umask can only be read by setting it, so the first call returns the mask and the second
    // restores it.
    const mode_t mask = ::umask(0);
    ::umask(mask);

    for (const std::string& output : {fresh, kept})
        ASSERT_EQ(runClient({"scan", "--auth", "secret", "--device", "test:0", "--output", output})
                      .exitCode,
                  0);
    EXPECT_EQ(readFile(kept), sampleImage());
    // A new file gets 0666 less the umask; with a mask of 022 that is 0644.
    EXPECT_EQ(static_cast<mode_t>(fs::status(fresh).permissions()), 0666 & ~mask);
    EXPECT_EQ(fs::status(kept).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Exactly two entries means no temporary file is left beside the outputs.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST_F(ClientTest, ScanFailuresSayWhyAndWriteNothing)
{
    // test:2's text fails Base64 at once, while test:3 fails only after a megabyte of valid text,
    // so both an early and a late decoding failure must leave no file.
    fake->imagesById["test:2"] = "not Base64 at all!";
    fake->devices.push_back(makeDevice("test:2", "Broken"));
    // Good for a few pieces, then a character outside the alphabet.
    fake->imagesById["test:3"] = base64(std::string(1 << 20, 'x')) + "%AAA";
    fake->devices.push_back(makeDevice("test:3", "Broken late"));
    const std::string output = (dir.path() / "scan.bmp").string();
    const struct {
        std::string device;
        std::string path;
        std::string error;
    } cases[] = {
        {"test:1", output, "the scan failed: the service returned no image (its log tells why)"},
        {"test:2", output, "the service's reply is not valid Base64"},
        {"test:3", output, "the service's reply is not valid Base64"},
    };
    for (const auto& c : cases) {
        const ClientRun run =
            runClient({"scan", "--auth", "secret", "--device", c.device, "--output", c.path});
        EXPECT_EQ(run.exitCode, 1) << c.device;
        // rfind at position 0 tests that the error begins with the given text.
        EXPECT_EQ(run.err.rfind("sorvik-client: " + c.error, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(c.path)) << c.device;
    }
}

// What the client can check it checks before it asks for a scan: such a
// mistake reaches no FetchImage and leaves nothing behind.
TEST_F(ClientTest, MistakesEndBeforeAScanIsAskedFor)
{
    const std::string output = (dir.path() / "scan.bmp").string();
    const std::string missing = (dir.path() / "missing" / "scan.bmp").string();
    const fs::path locked = dir.path() / "locked";
    fs::create_directory(locked);
    // Owner read and execute without write make the directory unwritable, which the unwritable
    // case needs.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string unwritable = (locked / "scan.bmp").string();
    const struct {
        const char* what;
        std::vector<std::string> options;
        std::string output;
        std::string auth;
        int exitCode;
        std::string error;
    } cases[] = {
        {"unknown mode",
         {"--mode", "Lineart"},
         output,
         "secret",
         2,
         "--mode Lineart: test:0 takes Gray, Color, None or Text"},
        {"a mode's case counts",
         {"--mode", "gray"},
         output,
         "secret",
         2,
         "--mode gray: test:0 takes Gray, Color, None or Text"},
        {"resolution 0",
         {"--resolution", "0"},
         output,
         "secret",
         2,
         "--resolution 0: test:0 takes 1 to 600 dpi"},
        {"negative resolution",
         {"--resolution", "-3"},
         output,
         "secret",
         2,
         "--resolution -3: test:0 takes 1 to 600 dpi"},
        {"resolution above the highest",
         {"--resolution=601"},
         output,
         "secret",
         2,
         "--resolution 601: test:0 takes 1 to 600 dpi"},
        {"unknown scanner",
         {"--device", "nope"},
         output,
         "secret",
         2,
         "--device nope: no such scanner; the service shares test:0 or test:1"},
        {"missing output directory",
         {},
         missing,
         "secret",
         1,
         "cannot write " + missing + ": No such file or directory"},
        {"unwritable output directory",
         {},
         unwritable,
         "secret",
         1,
         "cannot write " + unwritable + ": Permission denied"},
        {"refused code", {}, output, "Secret", 1, ""},
    };
    // Every case must fail before FetchImage; the fake's count is never reset, so a single fetch
    // in any case also fails every later case.
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"scan",   "--auth",   c.auth,  "--device",
                                              "test:0", "--output", c.output};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        ClientOptions options;
        // A root run could write into the locked directory anyway; withoutOverride takes that
        // power away so the case still fails.
        options.withoutOverride = true;

        const ClientRun run = ClientProcess(arguments, options).wait();
        EXPECT_EQ(run.exitCode, c.exitCode) << c.what;
        // An empty expected error stands for the refused-code text, which carries its own prefix.
        EXPECT_EQ(run.err, c.error.empty() ? kRefusedCode : "sorvik-client: " + c.error + "\n")
            << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_EQ(fake->fetchCount(), 0) << c.what;
        // Only the locked directory may remain: no output and no temporary file.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"locked"}) << c.what;
        EXPECT_TRUE(fs::is_empty(locked)) << c.what;
    }
}

// SIGINT or SIGTERM while the service scans: the temporary file goes, the
// earlier output stays, and the exit status tells which signal.
TEST_F(ClientTest, SignalDuringAScanLeavesTheOutputAsItWas)
{
    const std::string output = (dir.path() / "scan.bmp").string();
    std::ofstream(output) << "an earlier scan";
    const struct {
        int signal;
        const char* name;
    } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}};
    int fetches = 0;
    for (const auto& c : cases) {
        // Holding the images blocks FetchImage, so the client is mid-scan when the signal arrives.
        fake->holdImages();
        ClientProcess client(
            {"scan", "--auth", "secret", "--device", "test:0", "--output", output});
        // The fake's fetch count keeps growing across cases, so the second case waits for 2
        // fetches, not 1.
        ASSERT_TRUE(fake->waitForFetches(++fetches, std::chrono::seconds(60))) << c.name;
        // Two names are the earlier output and the client's temporary file.
        EXPECT_EQ(dir.names().size(), 2u) << "the temporary file is made before the scan";
        ASSERT_EQ(::kill(client.pid(), c.signal), 0);

        const ClientRun run = client.wait();
        // Released only after the client has ended, so the blocked server thread can return.
        fake->releaseImages();
        // For example SIGINT, which is 2, gives 130 and SIGTERM, which is 15, gives 143.
        EXPECT_EQ(run.exitCode, 128 + c.signal) << c.name;
        EXPECT_EQ(run.err, std::string("sorvik-client: interrupted by ") + c.name +
                               ": nothing was written to " + output + "\n");
        EXPECT_EQ(readFile(output), "an earlier scan") << c.name;
        // Only the earlier output remains, with its content, once the temporary file is gone.
        EXPECT_EQ(dir.names(), std::vector<std::string>{"scan.bmp"}) << c.name;
    }
}

// Serves the first call whole and sends only the first half of the second
// call's reply before it drops the connection.
class CutSecondReply : public apache::thrift::TProcessor {
public:
    explicit CutSecondReply(std::shared_ptr<apache::thrift::TProcessor> inner)
        : inner_(std::move(inner))
    {
    }

    bool process(std::shared_ptr<apache::thrift::protocol::TProtocol> in,
                 std::shared_ptr<apache::thrift::protocol::TProtocol> out, void* context) override
    {
        // One processor instance serves every connection, so calls_ counts calls across all of
        // them; the first one passes through untouched.
        if (calls_++ == 0)
            return inner_->process(in, out, context);
        // The second reply is encoded with the binary protocol into memory, and only its first
        // half goes out on the real transport.
        auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
        inner_->process(in, std::make_shared<apache::thrift::protocol::TBinaryProtocol>(buffer),
                        context);
        const std::string reply = buffer->getBufferAsString();
        out->getTransport()->write(reinterpret_cast<const uint8_t*>(reply.data()),
                                   static_cast<uint32_t>(reply.size() / 2));
        out->getTransport()->flush();
        // Returning false tells the server to end this connection, so the client reads a cut-off
        // reply.
        return false;
    }

private:
    std::shared_ptr<apache::thrift::TProcessor> inner_;
    int calls_ = 0;
};

TEST_F(ClientTest, ReplyCutShortLeavesTheOutputAsItWasAndSaysSo)
{
    // 3 MiB of data make the reply large enough that its first half is a real partial transfer.
    fake->imagesById["test:0"] = base64(std::string(3 << 20, 'y'));
    // The old server is destroyed first so its port is free before the new server binds it.
    manager.reset();
    manager = std::make_unique<FakeServer>(
        std::make_shared<CutSecondReply>(std::make_shared<sane::wia::ManagerProcessor>(fake)),
        rpc::kManagerPort);
    const std::string output = (dir.path() / "scan.bmp").string();
    std::ofstream(output) << "an earlier scan";

    const ClientRun run =
        runClient({"scan", "--auth", "secret", "--device", "test:0", "--output", output});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("sorvik-client: connection lost during the scan's reply", 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find("nothing was written to " + output), std::string::npos) << run.err;
    EXPECT_EQ(readFile(output), "an earlier scan");
    // One entry, the earlier scan.bmp, means no partial or temporary file was left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no partial file beside it";
}

TEST_F(ClientTest, ScanLargerThanThriftsDefaultMessageLimit)
{
    // Thrift refuses messages over 100 MiB unless told otherwise; a 600 dpi
    // colour page comes close to 135 MiB of Base64.
    std::string image(80 << 20, '\x5a');
    fake->imagesById["test:0"] = base64(image);
    ASSERT_GT(fake->imagesById["test:0"].size(), 100u << 20);
    const std::string output = (dir.path() / "big.bmp").string();

    const ClientRun run =
        runClient({"scan", "--auth", "secret", "--device", "test:0", "--output", output});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_TRUE(fs::exists(output)) << run.err;
    // The file holds the decoded 80 MiB, not the Base64 text.
    EXPECT_EQ(fs::file_size(output), image.size());
    EXPECT_EQ(readFile(output), image);
}

TEST(ClientWithoutServiceTest, ConnectionRefusedIsAnError)
{
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"list"}, "sorvik-client: cannot connect to 127.0.0.1:9110: "},
        {{"scan", "--device", "x", "--output", "/nonexistent/x.bmp"},
         "sorvik-client: cannot connect to 127.0.0.1:9110: "},
        {{"get-auth"}, "sorvik-client: cannot connect to 127.0.0.1:9101: "},
        {{"--host", "127.0.0.2", "info"}, "sorvik-client: cannot connect to 127.0.0.2:9101: "},
    };
    for (const auto& c : cases) {
        const ClientRun run = runClient(c.arguments);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
        EXPECT_NE(run.err.find("Connection refused"), std::string::npos) << run.err;
    }
}

TEST(ClientUsageTest, BadCommandLinesAreRefusedBeforeConnecting)
{
    // Each call must exit 2 with the help hint, and since nothing listens, any connection attempt
    // would have shown a "cannot connect" error.
    const std::vector<std::vector<std::string>> calls = {
        {},
        {"frobnicate"},
        {"list", "--device", "x"},
        {"list", "extra"},
        {"set-auth"},
        {"scan", "--output", "x.bmp"},
        {"scan", "--device", "x"},
        {"scan", "--device", "x", "--output", "x.bmp", "--resolution", "high"},
        {"--no-such-option", "list"},
        {"list", "--auth", "x", "--auth-stdin"},
        {"list", "--auth-stdin"}, // standard input is empty
        {"set-auth", "--auth-stdin", "extra"},
        {"get-auth", "--auth-stdin"},
    };
    for (const auto& call : calls) {
        const ClientRun run = runClient(call);
        EXPECT_EQ(run.exitCode, 2) << (call.empty() ? "" : call[0]);
        EXPECT_NE(run.err.find("Try 'sorvik-client --help'."), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("cannot connect"), std::string::npos) << run.err;
    }
}

TEST(ClientUsageTest, HelpListsTheCommands)
{
    const ClientRun run = runClient({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    for (const char* command : {"list", "scan", "get-auth", "set-auth", "info"})
        EXPECT_NE(run.out.find(command), std::string::npos) << command;
    // The help must also name every way to give the code.
    for (const char* way : {"--auth-stdin", "SORVIK_AUTH", "standard input"})
        EXPECT_NE(run.out.find(way), std::string::npos) << way;
}

// The service scans grey for the mode Gray alone, a name list does not show.
TEST(ClientUsageTest, ScanHelpSaysWhichModeScansGrey)
{
    // Only the exact line counts, so a reworded or moved explanation of the mode fails it.
    const ClientRun run = runClient({"scan", "--help"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(
        run.out.find("--mode <mode>       Gray scans grey, any other mode colour (case counts).\n"),
        std::string::npos)
        << run.out;
}

} // namespace
