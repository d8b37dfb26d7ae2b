// A stand-in for SorvikLumerraSaneWorker: lists one device, "test:0", opens
// it, fails every scan with an I/O error and then hangs, as a backend stuck
// in its cancel would; it never ends on its own. For the tests of how the
// service ends such a worker.
#include "sane/WorkerProtocol.h"
#include "wia/WiaDef.h"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace platform::sane;
using namespace platform::sane::worker;

int main()
{
    constexpr int fd = 3;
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
        case Kind::Scan: {
            Writer reply(Kind::Done);
            reply.i32(WIA_ERROR_DEVICE_COMMUNICATION);
            sendPacket(fd, reply);
            for (;;)
                ::pause();
        }
        default:
            break;
        }
    }
}
