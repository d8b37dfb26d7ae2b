// A stand-in for SorvikLumerraSaneWorker in the tests of what the service
// takes from a worker: it speaks the worker protocol on descriptor 3 and
// offers devices that each announce one kind of frame, sane or absurd, and
// then deliver data the way a worker does, until the scan is cancelled; and
// devices whose scans make no progress.
#include "worker/Channel.h"

#include "wia/WiaDef.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace platform::sane;
using namespace platform::sane::worker;

constexpr int kServiceSocket = 3;
constexpr std::uint64_t kEndless = std::numeric_limits<std::uint64_t>::max();

struct Behaviour {
    SANE_Frame format; // the first of three-pass frames: SANE_FRAME_RED
    int depth;
    int pixels;
    int bytesPerLine;
    int lines;
    std::uint64_t data; // bytes delivered in each frame, or kEndless
    HRESULT result;     // of a scan that delivered them all
};

// The devices, by name. Sample values are 16 + row + 40 * colour (red,
// green, blue: 0, 1, 2; grey: 0), whether a frame holds one colour or all.
const std::map<std::string, Behaviour>& devices()
{
    static const std::map<std::string, Behaviour> all = {
        // 64 x 32 grey and colour, of known height or not, in one frame or three.
        {"frames:good", {SANE_FRAME_GRAY, 8, 64, 64, 32, 64 * 32, S_OK}},
        {"frames:good-unknown-height", {SANE_FRAME_GRAY, 8, 64, 64, -1, 64 * 32, S_OK}},
        {"frames:colour", {SANE_FRAME_RGB, 8, 64, 192, 32, 192 * 32, S_OK}},
        {"frames:three-pass", {SANE_FRAME_RED, 8, 64, 64, 32, 64 * 32, S_OK}},
        {"frames:three-pass-unknown-height", {SANE_FRAME_RED, 8, 64, 64, -1, 64 * 32, S_OK}},
        // Absurd.
        {"frames:wide", {SANE_FRAME_GRAY, 8, 100, 0x7FFFFFFF, 100, kEndless, S_OK}},
        {"frames:inconsistent", {SANE_FRAME_RGB, 8, 100, 100, 100, kEndless, S_OK}},
        // Hundreds of megabytes of colour, then the device fails.
        {"frames:unknown-height",
         {SANE_FRAME_RGB, 8, 1000, 3000, -1, 400ull << 20, WIA_ERROR_DEVICE_COMMUNICATION}},
        {"frames:endless", {SANE_FRAME_GRAY, 8, 1000, 1000, 100, kEndless, S_OK}},
        // Colour line-art: each byte a line brings takes eight in the BMP.
        {"frames:unknown-height-endless", {SANE_FRAME_RGB, 1, 8000, 3000, -1, kEndless, S_OK}},
    };
    return all;
}

// Devices whose scans never end and bring no image, or next to none: the
// frame that starts them is a sane 64 x 32 grey one (the first of three for
// empty-frames), after which they send, until the scan is cancelled:
enum class Stall {
    EmptyPackets, // data packets without data
    EmptyFrames,  // the next colour frame, and the next, none the last, no data
    Trickle,      // one byte every 200 ms
};
const std::map<std::string, Stall>& stallingDevices()
{
    static const std::map<std::string, Stall> all = {
        {"frames:empty-packets", Stall::EmptyPackets},
        {"frames:empty-frames", Stall::EmptyFrames},
        {"frames:trickle", Stall::Trickle},
    };
    return all;
}

DeviceCapabilities capabilities()
{
    DeviceCapabilities caps;
    caps.mode.present = true;
    caps.mode.value = "Gray";
    caps.mode.choices = {"Gray", "Color"};
    caps.resolution.present = true;
    caps.resolution.value = 100;
    caps.resolution.constraint.kind = NumericConstraint::Kind::Range;
    caps.resolution.constraint.min = 50;
    caps.resolution.constraint.max = 600;
    caps.resolution.constraint.quant = 1;
    caps.scanWidthMm = 100;
    return caps;
}

// Delivers the scan; false when the service has gone.
bool scan(Channel& channel, const Behaviour& b)
{
    auto done = [&](HRESULT hr) {
        Writer reply(Kind::Done);
        reply.i32(hr);
        return channel.send(reply) && channel.send(Writer(Kind::Idle));
    };
    const int passes = b.format == SANE_FRAME_RED ? 3 : 1;
    std::vector<std::uint8_t> buffer(kMaxData);
    for (int pass = 0; pass < passes; ++pass) {
        SANE_Parameters params{};
        params.format = static_cast<SANE_Frame>(b.format + pass);
        params.last_frame = pass + 1 == passes ? SANE_TRUE : SANE_FALSE;
        params.depth = b.depth;
        params.pixels_per_line = b.pixels;
        params.bytes_per_line = b.bytesPerLine;
        params.lines = b.lines;
        Writer frame(Kind::Frame);
        frame.f64(100);
        writeParameters(frame, params);
        if (!channel.send(frame))
            return false;
        const std::uint64_t line = static_cast<std::uint64_t>(b.bytesPerLine);
        std::uint64_t row = 0;
        std::uint64_t column = 0; // byte of the line
        for (std::uint64_t sent = 0; sent < b.data;) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(kMaxData, b.data - sent));
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint64_t colour = params.format == SANE_FRAME_RGB ? column % 3
                                             : passes == 3                   ? pass
                                                                             : 0;
                buffer[i] = static_cast<std::uint8_t>(16 + row + 40 * colour);
                if (++column == line) {
                    column = 0;
                    ++row;
                }
            }
            Writer data(Kind::Data);
            data.bytes(buffer.data(), n);
            if (!channel.send(data))
                return false;
            sent += n;
            if (channel.cancelWaiting())
                return done(E_ABORT);
        }
    }
    return done(b.result);
}

// Stalls as the device does; false when the service has gone or asked this
// worker to end.
bool stall(Channel& channel, Stall how)
{
    SANE_Parameters params{};
    params.format = how == Stall::EmptyFrames ? SANE_FRAME_RED : SANE_FRAME_GRAY;
    params.last_frame = SANE_FALSE;
    params.depth = 8;
    params.pixels_per_line = 64;
    params.bytes_per_line = 64;
    params.lines = 32;
    const std::uint8_t byte = 0x80;
    for (int sent = 0;; ++sent) {
        if (sent == 0 || how == Stall::EmptyFrames) {
            Writer frame(Kind::Frame);
            frame.f64(100);
            writeParameters(frame, params);
            if (!channel.send(frame))
                return false;
            if (how == Stall::EmptyFrames)
                params.format = params.format == SANE_FRAME_BLUE
                                    ? SANE_FRAME_RED
                                    : static_cast<SANE_Frame>(params.format + 1);
        } else {
            Writer data(Kind::Data);
            data.bytes(&byte, how == Stall::Trickle ? 1 : 0);
            if (!channel.send(data))
                return false;
        }
        if (channel.cancelWaiting()) {
            Writer reply(Kind::Done);
            reply.i32(E_ABORT);
            return channel.send(reply) && channel.send(Writer(Kind::Idle)) && !channel.quitting();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(how == Stall::Trickle ? 200 : 1));
    }
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    Channel channel(kServiceSocket);
    std::string_view packet;
    while (channel.receive(packet)) {
        Reader request(packet);
        switch (request.kind()) {
        case Kind::List: {
            std::vector<LocalDevice> list;
            for (const auto& device : devices())
                list.push_back({device.first, "Sorvik", "Frames", "flatbed scanner"});
            for (const auto& device : stallingDevices())
                list.push_back({device.first, "Sorvik", "Frames", "flatbed scanner"});
            Writer reply(Kind::Devices);
            reply.i32(SANE_STATUS_GOOD);
            writeDevices(reply, list);
            channel.send(reply);
            break;
        }
        case Kind::Open: {
            const std::string name = request.text();
            const bool known = devices().count(name) != 0 || stallingDevices().count(name) != 0;
            Writer reply(Kind::Opened);
            reply.i32(known ? SANE_STATUS_GOOD : SANE_STATUS_INVAL);
            writeCapabilities(reply, known ? capabilities() : DeviceCapabilities{});
            channel.send(reply);
            break;
        }
        case Kind::Scan: {
            const std::string name = request.text();
            const auto found = devices().find(name);
            const auto stalling = stallingDevices().find(name);
            if (stalling != stallingDevices().end()) {
                if (!stall(channel, stalling->second))
                    return 0;
            } else if (found == devices().end()) {
                Writer reply(Kind::Done);
                reply.i32(WIA_ERROR_OFFLINE);
                if (!channel.send(reply) || !channel.send(Writer(Kind::Idle)))
                    return 0;
            } else if (!scan(channel, found->second)) {
                return 0;
            }
            break;
        }
        case Kind::Quit:
            return 0;
        default:
            break; // a Cancel after its scan ended
        }
    }
    return 0;
}
