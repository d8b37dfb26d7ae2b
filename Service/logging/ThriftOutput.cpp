#include "logging/ThriftOutput.h"

#include <QDebug>

#include <thrift/TOutput.h>

#include <utility>

namespace {

// Leading texts of the messages that the library gives a server, the more
// particular before the more general; whatever matches none is "other".
constexpr std::string_view knownKinds[] = {
    "TConnectedClient processing exception",
    "TConnectedClient died",
    "TConnectedClient input close failed",
    "TConnectedClient output close failed",
    "TConnectedClient client close failed",
    "TServerTransport died",
    "TServerFramework",
    "TServerSocket",
    "TSocket::write_partial()",
    "TSocket::read()",
    "TSocket::peek()",
    "TSocket",
};
static_assert(std::size(knownKinds) + 1 == ThriftOutput::kKinds);

std::array<PacedLine, ThriftOutput::kKinds> pacedLines(PacedLine::Clock::duration interval)
{
    std::array<PacedLine, ThriftOutput::kKinds> lines;
    lines.fill(PacedLine(interval));
    return lines;
}

} // namespace

ThriftOutput::ThriftOutput(Sink sink, std::function<Clock::time_point()> clock,
                           Clock::duration interval)
    : sink_(std::move(sink)), clock_(std::move(clock)), kinds_(pacedLines(interval))
{
}

std::size_t ThriftOutput::kindOf(std::string_view message)
{
    for (std::size_t kind = 0; kind < std::size(knownKinds); ++kind) {
        if (message.substr(0, knownKinds[kind].size()) == knownKinds[kind])
            return kind;
    }
    return std::size(knownKinds);
}

void ThriftOutput::write(std::string_view message)
{
    const std::size_t kind = kindOf(message);
    // Cut before the text is made, so that a long message costs nothing more.
    const QString text = QString::fromUtf8(
        message.data(), static_cast<int>(std::min<std::size_t>(message.size(), kMaxMessage)));
    std::optional<QString> line;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        line = kinds_[kind].note(clock_(), QStringLiteral("Thrift: ") + text);
    }
    if (line)
        sink_(*line);
}

void installThriftOutput()
{
    // Lives as long as the process: connection threads may write until its end.
    static ThriftOutput output([](const QString& line) { qDebug().noquote() << line; });
    apache::thrift::GlobalOutput.setOutputFunction(
        [](const char* message) { output.write(message ? message : ""); });
}
