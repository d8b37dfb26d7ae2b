/*
 * Encodes and decodes the messages of the worker socket. A Writer starts each packet with its Kind
 * and appends fields in the host's own byte order and number layout, with strings as a u32 length
 * followed by their bytes. A Reader takes the kind when it is built, then reads fields back in the
 * order they were written, so each write helper and its read helper must list the same fields in
 * the same order. The device, capabilities, settings and parameter helpers build on these, and
 * sendPacket hands a finished Writer to the socket as one packet.
 */
#include "sane/WorkerProtocol.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <sys/socket.h>

namespace platform::sane::worker {

Writer::Writer(Kind kind)
{
    m_packet.reserve(64);
    // The kind is always the first four bytes, and Reader's constructor reads it back before
    // anything else.
    u32(static_cast<std::uint32_t>(kind));
}

Writer& Writer::u32(std::uint32_t v)
{
    return bytes(&v, sizeof v);
}

Writer& Writer::f64(double v)
{
    return bytes(&v, sizeof v);
}

Writer& Writer::text(const std::string& v)
{
    // The length goes first and the raw bytes follow with no terminator, so an empty string is
    // just its four zero bytes of length.
    u32(static_cast<std::uint32_t>(v.size()));
    return bytes(v.data(), v.size());
}

Writer& Writer::bytes(const void* data, std::size_t size)
{
    m_packet.append(static_cast<const char*>(data), size);
    return *this;
}

Reader::Reader(std::string_view packet) : m_packet(packet)
{
    // The kind is read first, so a packet shorter than four bytes leaves kind zero, which matches
    // no Kind, and leaves ok() false.
    m_kind = static_cast<Kind>(u32());
}

bool Reader::take(void* out, std::size_t size)
{
    // m_at only grows by sizes checked here or in text(), so it never passes the end and the
    // subtraction cannot wrap. Example: a 6-byte packet has 2 bytes left after its kind, so a u32
    // read fails. Once the reader has failed, every later read fails too and fills its output with
    // zeros.
    if (!m_ok || m_packet.size() - m_at < size) {
        m_ok = false;
        std::memset(out, 0, size);
        return false;
    }
    std::memcpy(out, m_packet.data() + m_at, size);
    m_at += size;
    return true;
}

std::uint32_t Reader::u32()
{
    std::uint32_t v = 0;
    take(&v, sizeof v);
    return v;
}

double Reader::f64()
{
    double v = 0;
    take(&v, sizeof v);
    return v;
}

std::string Reader::text()
{
    // The length prefix goes through take(), so a missing prefix fails the reader. A prefix larger
    // than the bytes left also fails it, gives an empty string and leaves m_at where it was.
    const std::uint32_t size = u32();
    if (!m_ok || m_packet.size() - m_at < size) {
        m_ok = false;
        return {};
    }
    std::string v(m_packet.substr(m_at, size));
    m_at += size;
    return v;
}

std::string Reader::rest()
{
    if (!m_ok)
        return {};
    // Returns everything still unread and moves to the end, so any read after this one fails.
    std::string v(m_packet.substr(m_at));
    m_at = m_packet.size();
    return v;
}

namespace {

// Lists in a packet never hold more entries than bytes are left.
constexpr std::uint32_t kMaxEntries = kMaxPacket;

void writeNumeric(Writer& w, const NumericOption& o)
{
    // The wire layout readNumeric expects is present, fixed, value, constraint kind, min, max,
    // quant, count, then count doubles. Every constraint field goes out whatever the kind.
    w.u32(o.present).u32(o.fixed).f64(o.value);
    w.u32(static_cast<std::uint32_t>(o.constraint.kind));
    w.f64(o.constraint.min).f64(o.constraint.max).f64(o.constraint.quant);
    w.u32(static_cast<std::uint32_t>(o.constraint.values.size()));
    for (double v : o.constraint.values)
        w.f64(v);
}

NumericOption readNumeric(Reader& r)
{
    NumericOption o;
    o.present = r.u32() != 0;
    o.fixed = r.u32() != 0;
    o.value = r.f64();
    const std::uint32_t kind = r.u32();
    // Only 1 and 2 name a kind. Any other value, including the zero from a failed read, becomes
    // None.
    o.constraint.kind = kind == 1   ? NumericConstraint::Kind::Range
                        : kind == 2 ? NumericConstraint::Kind::List
                                    : NumericConstraint::Kind::None;
    o.constraint.min = r.f64();
    o.constraint.max = r.f64();
    o.constraint.quant = r.f64();
    const std::uint32_t count = r.u32();
    // The count bound and the break on the first failed read both stop a count that overstates the
    // packet. Example: a count of 1000 with room for only 3 doubles gives 3 values and a failed
    // reader.
    for (std::uint32_t i = 0; i < count && i < kMaxEntries; ++i) {
        const double v = r.f64();
        if (!r.ok())
            break;
        o.constraint.values.push_back(v);
    }
    // A List left with no values, from a count of zero or a packet cut short, is read as having no
    // constraint.
    if (o.constraint.kind == NumericConstraint::Kind::List && o.constraint.values.empty())
        o.constraint.kind = NumericConstraint::Kind::None;
    return o;
}

void writeString(Writer& w, const StringOption& o)
{
    // The layout is present, value, count, then count strings.
    w.u32(o.present).text(o.value).u32(static_cast<std::uint32_t>(o.choices.size()));
    for (const std::string& c : o.choices)
        w.text(c);
}

StringOption readString(Reader& r)
{
    StringOption o;
    o.present = r.u32() != 0;
    o.value = r.text();
    const std::uint32_t count = r.u32();
    for (std::uint32_t i = 0; i < count && i < kMaxEntries; ++i) {
        std::string choice = r.text();
        if (!r.ok())
            break;
        o.choices.push_back(std::move(choice));
    }
    return o;
}

} // namespace

void writeDevices(Writer& w, const std::vector<LocalDevice>& devices)
{
    // The count goes first, then four strings per device, in the order readDevices takes them.
    w.u32(static_cast<std::uint32_t>(devices.size()));
    for (const LocalDevice& d : devices)
        w.text(d.name).text(d.vendor).text(d.model).text(d.type);
}

std::vector<LocalDevice> readDevices(Reader& r)
{
    std::vector<LocalDevice> devices;
    const std::uint32_t count = r.u32();
    for (std::uint32_t i = 0; i < count && i < kMaxEntries; ++i) {
        LocalDevice d;
        d.name = r.text();
        d.vendor = r.text();
        d.model = r.text();
        d.type = r.text();
        // A single check follows all four reads: a device cut short anywhere is dropped whole, and
        // nothing after it is read.
        if (!r.ok())
            break;
        devices.push_back(std::move(d));
    }
    return devices;
}

void writeCapabilities(Writer& w, const DeviceCapabilities& caps)
{
    writeString(w, caps.source);
    writeString(w, caps.mode);
    writeNumeric(w, caps.resolution);
    writeNumeric(w, caps.brightness);
    writeNumeric(w, caps.contrast);
    // The flag and a value (0 when absent) are both written every time, so the layout does not
    // depend on whether a width is known.
    w.u32(caps.scanWidthMm.has_value()).f64(caps.scanWidthMm.value_or(0));
    w.u32(caps.colourFrames);
}

DeviceCapabilities readCapabilities(Reader& r)
{
    DeviceCapabilities caps;
    caps.source = readString(r);
    caps.mode = readString(r);
    caps.resolution = readNumeric(r);
    caps.brightness = readNumeric(r);
    caps.contrast = readNumeric(r);
    const bool width = r.u32() != 0;
    const double mm = r.f64();
    // The value is read even when the flag is clear, so that colourFrames is read from the right
    // place.
    if (width)
        caps.scanWidthMm = mm;
    caps.colourFrames = r.u32() != 0;
    return caps;
}

void writeSettings(Writer& w, const ScanSettings& s)
{
    w.u32(static_cast<std::uint32_t>(s.mode)).f64(s.resolution);
    w.u32(s.brightness.has_value()).i32(s.brightness.value_or(0));
    w.u32(s.contrast.has_value()).i32(s.contrast.value_or(0));
}

ScanSettings readSettings(Reader& r)
{
    ScanSettings s;
    const std::uint32_t mode = r.u32();
    // Any value past LineArt becomes Unknown instead of an enum value outside the range.
    s.mode = mode <= static_cast<std::uint32_t>(ColourMode::LineArt) ? static_cast<ColourMode>(mode)
                                                                     : ColourMode::Unknown;
    s.resolution = r.f64();
    const bool brightness = r.u32() != 0;
    // The level is read whether or not its flag is set, so the fields after it stay in line with
    // the writer.
    const std::int32_t b = r.i32();
    if (brightness)
        s.brightness = b;
    const bool contrast = r.u32() != 0;
    const std::int32_t c = r.i32();
    if (contrast)
        s.contrast = c;
    return s;
}

void writeParameters(Writer& w, const SANE_Parameters& p)
{
    // last_frame goes out as 1 or 0 and comes back as SANE_TRUE or SANE_FALSE.
    w.u32(static_cast<std::uint32_t>(p.format)).u32(p.last_frame ? 1 : 0);
    w.i32(p.bytes_per_line).i32(p.pixels_per_line).i32(p.lines).i32(p.depth);
}

SANE_Parameters readParameters(Reader& r)
{
    SANE_Parameters p{};
    p.format = static_cast<SANE_Frame>(r.u32());
    p.last_frame = r.u32() != 0 ? SANE_TRUE : SANE_FALSE;
    p.bytes_per_line = r.i32();
    p.pixels_per_line = r.i32();
    p.lines = r.i32();
    p.depth = r.i32();
    return p;
}

bool sendPacket(int fd, const Writer& message)
{
    const std::string& packet = message.packet();
    for (;;) {
        // MSG_NOSIGNAL makes a closed peer show up as an EPIPE error instead of a SIGPIPE signal.
        // A count short of the whole packet is reported as failure.
        const ssize_t n = ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<std::size_t>(n) == packet.size();
        // Only a call interrupted by a signal is retried; every other error fails the send.
        if (errno != EINTR)
            return false;
    }
}

} // namespace platform::sane::worker
