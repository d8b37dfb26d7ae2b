#pragma once
// The private protocol between the service and its SANE workers. Each message
// is one packet of a SOCK_SEQPACKET socket pair: a kind, then its fields.
//
//   service                          worker
//   List                        ->   Devices
//   Open name                   ->   Opened
//   Scan name settings          ->   Frame, Data..., [Frame, Data...]..., Done, Idle
//   Cancel (during a scan)      ->   (the scan ends with Done, Idle)
//   Quit                        ->   closes the device and ends; no reply
//   Quit (during a scan)        ->   as Cancel, then as Quit
//
// Done carries the scan's result as soon as it is known; Idle follows once the
// device's scan has been cancelled (which also ends a finished one), since
// that can hang in a backend. A Cancel that arrives after Done is ignored.

#include "sane/DeviceCapabilities.h"
#include "sane/LocalDevice.h"
#include "sane/ScanSettings.h"

#include "com/Com.h"

#include <sane/sane.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sane::worker {

enum class Kind : std::uint32_t {
    List = 1,
    Open,
    Scan,
    Cancel,
    Quit,
    Devices = 100,
    Opened,
    Frame,
    Data,
    Done,
    Idle,
};

// Largest packet either side sends (a Data packet with its kind).
constexpr std::size_t kMaxPacket = 64 * 1024 + 64;
// Most scan bytes in one Data packet.
constexpr std::size_t kMaxData = 64 * 1024;

// Builds a packet.
class Writer {
public:
    explicit Writer(Kind kind);
    Writer& u32(std::uint32_t v);
    Writer& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
    Writer& f64(double v);
    Writer& text(const std::string& v);
    Writer& bytes(const void* data, std::size_t size);
    const std::string& packet() const { return m_packet; }

private:
    std::string m_packet;
};

// Sends the message as one packet on the socket. False when the socket
// fails or takes less than the whole packet.
bool sendPacket(int fd, const Writer& message);

// Reads a packet; every read past its end or of a malformed value fails the
// reader, after which reads give zeros and ok() is false.
class Reader {
public:
    explicit Reader(std::string_view packet);
    Kind kind() const { return m_kind; }
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    double f64();
    std::string text();
    // The rest of the packet.
    std::string rest();
    bool ok() const { return m_ok; }

private:
    bool take(void* out, std::size_t size);
    std::string_view m_packet;
    std::size_t m_at = 0;
    Kind m_kind{};
    bool m_ok = true;
};

void writeDevices(Writer& w, const std::vector<LocalDevice>& devices);
std::vector<LocalDevice> readDevices(Reader& r);

void writeCapabilities(Writer& w, const DeviceCapabilities& caps);
DeviceCapabilities readCapabilities(Reader& r);

void writeSettings(Writer& w, const ScanSettings& settings);
ScanSettings readSettings(Reader& r);

void writeParameters(Writer& w, const SANE_Parameters& params);
SANE_Parameters readParameters(Reader& r);

} // namespace platform::sane::worker
