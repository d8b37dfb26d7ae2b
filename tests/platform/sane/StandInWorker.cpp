// A stand-in for SorvikLumerraSaneWorker, for the tests of how the service
// ends workers: lists one device, "test:0", and opens it; its scans go as
// STAND_IN_SCAN says:
//   "fail-and-hang": fails with an I/O error, then hangs, as a backend stuck
//                    in its cancel would, and never ends on its own;
//   "flood":         sends data without end, and ends when asked to.
#include "sane/WorkerProtocol.h"
#include "wia/WiaDef.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace platform::sane;
using namespace platform::sane::worker;

namespace {

constexpr int fd = 3;

void failAndHang()
{
    Writer done(Kind::Done);
    done.i32(WIA_ERROR_DEVICE_COMMUNICATION);
    sendPacket(fd, done);
    for (;;)
        ::pause();
}

// A grey page of 1000 lines of 100 pixels, and then more data than any page,
// until a Quit comes.
void flood()
{
    SANE_Parameters params{};
    params.format = SANE_FRAME_GRAY;
    params.last_frame = SANE_TRUE;
    params.bytes_per_line = 100;
    params.pixels_per_line = 100;
    params.lines = 1000;
    params.depth = 8;
    Writer frame(Kind::Frame);
    frame.f64(100);
    writeParameters(frame, params);
    sendPacket(fd, frame);
    const std::vector<std::uint8_t> bytes(kMaxData, 0x80);
    Writer data(Kind::Data);
    data.bytes(bytes.data(), bytes.size());
    std::vector<char> buffer(kMaxPacket);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n == 0 || (n > 0 && Reader(std::string_view(buffer.data(), n)).kind() == Kind::Quit))
            ::_exit(0);
        if (!sendPacket(fd, data))
            ::_exit(0);
    }
}

} // namespace

int main()
{
    const char* scan = std::getenv("STAND_IN_SCAN");
    std::vector<char> buffer(kMaxPacket);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return 0;
        switch (Reader(std::string_view(buffer.data(), static_cast<std::size_t>(n))).kind()) {
        case Kind::List: {
            Writer reply(Kind::Devices);
            reply.i32(SANE_STATUS_GOOD);
            writeDevices(reply, {{"test:0", "Noname", "frontend-tester", "virtual device"}});
            sendPacket(fd, reply);
            break;
        }
        case Kind::Open: {
            Writer reply(Kind::Opened);
            reply.i32(SANE_STATUS_GOOD);
            DeviceCapabilities capabilities;
            capabilities.source = {true, {"Flatbed"}, "Flatbed"};
            writeCapabilities(reply, capabilities);
            sendPacket(fd, reply);
            break;
        }
        case Kind::Scan:
            if (scan && std::strcmp(scan, "flood") == 0)
                flood();
            failAndHang();
            break;
        case Kind::Quit:
            return 0;
        default:
            break;
        }
    }
}
