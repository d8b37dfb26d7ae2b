// FetchImage replies of any size the scanner offers, end to end: the service
// with SANE's test backend scanning its whole 200 x 200 mm area, sorvik-client
// and plain connections.
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace servicetest;
using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;
using apache::thrift::transport::TSocket;

std::string scratch(const std::string& name)
{
    return std::string(std::getenv("TMPDIR")) + "/" + name;
}

// Waits for a started program's end; its exit status, and its peak memory in
// KiB.
int finish(pid_t pid, long* peakKiB = nullptr)
{
    if (pid < 0)
        return -1;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (peakKiB)
        *peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program to its end; its exit status, and its peak memory in KiB.
int run(const std::vector<std::string>& arguments, long* peakKiB = nullptr)
{
    return finish(startProgram(arguments), peakKiB);
}

// This process's peak resident memory in KiB since the last resetPeak().
long peakKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// A file mapped for reading.
class Mapped {
public:
    explicit Mapped(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0) {
            size_ = static_cast<std::size_t>(st.st_size);
            void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            data_ = p == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(p);
        }
        if (fd >= 0)
            ::close(fd);
    }
    ~Mapped()
    {
        if (data_)
            ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return data_ ? size_ : 0; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

std::uint32_t le32(const std::uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

// Where a 24-bit BMP and a binary PPM of the same pixels differ first, or ""
// when they hold the same image.
std::string differenceOf(const Mapped& bmp, const Mapped& ppm)
{
    if (bmp.size() < 54 || bmp.data()[0] != 'B' || le32(bmp.data() + 28) >> 16 != 0 ||
        (le32(bmp.data() + 28) & 0xFFFF) != 24)
        return "not a 24-bit BMP";
    const std::uint32_t width = le32(bmp.data() + 18);
    const std::uint32_t height = le32(bmp.data() + 22);
    const std::uint32_t offset = le32(bmp.data() + 10);
    const std::size_t stride = (width * 3 + 3) / 4 * 4;

    // "P6", width, height and largest value, each after white space or
    // comment lines, then one white space character.
    std::vector<unsigned long> fields;
    std::size_t at = 2;
    if (ppm.size() < 16 || std::memcmp(ppm.data(), "P6", 2) != 0)
        return "not a binary PPM";
    while (fields.size() < 3 && at < ppm.size()) {
        const char c = static_cast<char>(ppm.data()[at]);
        if (c == '#') {
            while (at < ppm.size() && ppm.data()[at] != '\n')
                ++at;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            unsigned long value = 0;
            for (; at < ppm.size() && std::isdigit(ppm.data()[at]); ++at)
                value = value * 10 + (ppm.data()[at] - '0');
            fields.push_back(value);
            continue;
        }
        ++at;
    }
    if (fields.size() < 3)
        return "not a binary PPM";
    const std::size_t header = at + 1; // past the one white space character
    const unsigned long w = fields[0], h = fields[1], max = fields[2];
    const std::uint8_t* pixels = ppm.data() + header;
    if (w != width || h != height || max != 255)
        return "sizes " + std::to_string(width) + "x" + std::to_string(height) + " and " +
               std::to_string(w) + "x" + std::to_string(h);
    if (bmp.size() < offset + stride * height ||
        ppm.size() < header + std::size_t(width) * 3 * height)
        return "a file is short";
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* b = bmp.data() + offset + stride * (height - 1 - y);
        const std::uint8_t* p = pixels + std::size_t(width) * 3 * y;
        for (std::uint32_t x = 0; x < width; ++x, b += 3, p += 3)
            if (b[0] != p[2] || b[1] != p[1] || b[2] != p[0])
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
    }
    return "";
}

// A plain connection to the Manager server that reads what the test asks.
class RawCall {
public:
    explicit RawCall(const sane::wia::Device& device)
        : socket_(std::make_shared<TSocket>("127.0.0.1", managerPort))
    {
        socket_->open();
        const std::string call = fetchImageCall(device, "");
        socket_->write(reinterpret_cast<const std::uint8_t*>(call.data()),
                       static_cast<std::uint32_t>(call.size()));
        socket_->flush();
    }

    // The next size bytes of the reply.
    std::string read(std::size_t size)
    {
        std::string bytes(size, '\0');
        socket_->readAll(reinterpret_cast<std::uint8_t*>(bytes.data()),
                         static_cast<std::uint32_t>(size));
        return bytes;
    }

    // The rest of the reply, until the text's length says it ends.
    std::string rest(std::string head)
    {
        auto buffer = std::make_shared<TMemoryBuffer>();
        // Message header (4 + 4 + "FetchImage" + 4), field header (3), length
        // (4), the text, the field stop (1).
        constexpr std::size_t lengthAt = 4 + 4 + 10 + 4 + 3;
        if (head.size() < lengthAt + 4)
            head += read(lengthAt + 4 - head.size());
        const auto* p = reinterpret_cast<const std::uint8_t*>(head.data() + lengthAt);
        const std::size_t total =
            lengthAt + 4 + (std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]) + 1;
        return head + read(total - head.size());
    }

    // All that comes until the server ends the connection.
    std::string toEnd()
    {
        std::string bytes;
        char buffer[1 << 16];
        for (;;) {
            const ssize_t got = ::recv(socket_->getSocketFD(), buffer, sizeof buffer, 0);
            if (got <= 0)
                return bytes;
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }

    // Whether the server's end of this connection is still open (established).
    bool heldByServer() const
    {
        sockaddr_in local{};
        socklen_t size = sizeof local;
        ::getsockname(socket_->getSocketFD(), reinterpret_cast<sockaddr*>(&local), &size);
        char ours[8];
        std::snprintf(ours, sizeof ours, ":%04X", ntohs(local.sin_port));
        char server[8];
        std::snprintf(server, sizeof server, ":%04X", managerPort);
        std::ifstream table("/proc/net/tcp");
        std::string line;
        std::getline(table, line);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, from, to, state;
            fields >> slot >> from >> to >> state;
            if (from.size() > 5 && from.compare(from.size() - 5, 5, server) == 0 && to.size() > 5 &&
                to.compare(to.size() - 5, 5, ours) == 0)
                return state == "01";
        }
        return false;
    }

    void cut()
    {
        const linger abort{1, 0};
        ::setsockopt(socket_->getSocketFD(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        socket_->close();
    }

private:
    std::shared_ptr<TSocket> socket_;
};

// The text of a whole FetchImage reply.
std::string textOf(const std::string& reply)
{
    auto buffer = std::make_shared<TMemoryBuffer>();
    buffer->write(reinterpret_cast<const std::uint8_t*>(reply.data()),
                  static_cast<std::uint32_t>(reply.size()));
    sane::wia::ManagerClient client(std::make_shared<TBinaryProtocol>(buffer));
    std::string text;
    client.recv_FetchImage(text);
    return text;
}

std::string fetch(const sane::wia::Device& device)
{
    std::string text;
    (*connectManager())->FetchImage(text, authWith(""), device);
    return text;
}

// The largest scan the test scanner offers arrives whole through
// sorvik-client, in the memory of a small one, as scanimage writes it.
TEST(FetchStream, FullAreaAt1200DpiThroughTheClientIsScanimagesImage)
{
    const std::string bmp = scratch("full.bmp");
    const std::string ppm = scratch("full.ppm");
    long clientPeakKiB = 0;
    ASSERT_EQ(run({SORVIK_CLIENT_PATH, "scan", "--device", "test:0", "--mode", "Color",
                   "--resolution", "1200", "--output", bmp},
                  &clientPeakKiB),
              0);
    ASSERT_EQ(run({"scanimage", "-d", "test:0", "--mode", "Color", "--resolution", "1200",
                   "--format=pnm", "-o", ppm}),
              0);
    {
        const Mapped ours(bmp);
        const Mapped theirs(ppm);
        EXPECT_GT(ours.size(), 250u << 20);
        EXPECT_EQ(differenceOf(ours, theirs), "");
    }
    EXPECT_LT(clientPeakKiB, 64 << 10);
    ::unlink(bmp.c_str());
    ::unlink(ppm.c_str());
}

// Scans of the largest size at once, two on each scanner, take the service
// no more memory than small ones: each reply streams from its own file.
TEST(FetchStream, FourLargestScansAtOnceArriveWholeInSmallMemory)
{
    resetPeak();
    const long idleKiB = peakKiB();
    std::vector<std::string> outputs;
    std::vector<pid_t> clients;
    for (const char* device : {"test:0", "test:0", "test:1", "test:1"}) {
        outputs.push_back(scratch("four" + std::to_string(outputs.size()) + ".bmp"));
        clients.push_back(
            startProgram({SORVIK_CLIENT_PATH, "scan", "--device", device, "--mode", "Color",
                          "--resolution", "1200", "--output", outputs.back()}));
    }
    for (const pid_t client : clients)
        EXPECT_EQ(finish(client), 0);
    const long servicePeakKiB = peakKiB();

    const Mapped first(outputs[0]);
    EXPECT_GT(first.size(), 250u << 20);
    for (const std::string& output : outputs) {
        const Mapped other(output);
        EXPECT_TRUE(other.size() == first.size() &&
                    std::memcmp(other.data(), first.data(), first.size()) == 0)
            << output;
        ::unlink(output.c_str());
    }
    EXPECT_LT(servicePeakKiB, 160 << 10) << "idle: " << idleKiB << " KiB";
}

TEST(FetchStream, AClientCutOffMidReplyCostsOnlyItsOwnCall)
{
    RawCall call(deviceWith("test:0", "Color", 600));
    EXPECT_EQ(call.read(64 << 10).size(), std::size_t(64 << 10));
    call.cut();

    std::vector<sane::wia::Device> devices;
    (*connectManager())->ListDevice(devices, authWith(""));
    EXPECT_EQ(devices.size(), 2u);
    const std::string text = fetch(deviceWith("test:1", "Color", 75));
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(text)).left(2), "BM");
}

// A reply reads the file its scan left, whatever later scans of the device do
// meanwhile; and they need not wait for it.
TEST(FetchStream, ASecondScanDoesNotChangeAReplyBeingRead)
{
    const sane::wia::Device first = deviceWith("test:0", "Color", 300);
    const std::string expected = fetch(first);
    ASSERT_GT(expected.size(), 20u << 20); // more than the connection holds in flight

    RawCall slow(first);
    const std::string head = slow.read(64 << 10);
    const auto start = std::chrono::steady_clock::now();
    const std::string other = fetch(deviceWith("test:0", "Gray", 100));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_NE(other, expected.substr(0, other.size()));
    EXPECT_FALSE(other.empty());

    EXPECT_TRUE(textOf(slow.rest(head)) == expected);
}

// A client that stops reading holds its reply no longer than the stated
// 30 s, and a few seconds more, however much the buffers on the way hold.
TEST(FetchStream, AnUnreadReplyIsDropped30SecondsAfterItStalls)
{
    RawCall call(deviceWith("test:0", "Color", 300));
    const std::string head = call.read(64 << 10);
    const auto stalled = std::chrono::steady_clock::now();
    while (call.heldByServer() &&
           std::chrono::steady_clock::now() - stalled < std::chrono::seconds(40))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto held = std::chrono::steady_clock::now() - stalled;
    EXPECT_GE(held, std::chrono::seconds(30));
    EXPECT_LE(held, std::chrono::seconds(35));

    // What the buffers held still comes, then the end, short of the reply.
    const std::string whole = fetch(deviceWith("test:0", "Color", 300));
    EXPECT_LT(head.size() + call.toEnd().size(), whole.size());
}

} // namespace
