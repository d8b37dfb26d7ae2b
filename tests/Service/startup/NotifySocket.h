#pragma once
// What systemd offers a Type=notify service: a datagram socket whose path the
// service finds in NOTIFY_SOCKET, and the messages it sends there.

#include <QStringList>

#include <string>

namespace startuptest {

class NotifySocket {
public:
    explicit NotifySocket(const std::string& directory);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& path() const { return m_path; }

    // Waits for a message that holds the line; messages received on the way
    // are kept. False after timeoutMs.
    bool waitFor(const QString& line, int timeoutMs);
    // Every message received so far, oldest first.
    QStringList messages() const { return m_messages; }
    // Takes whatever arrives within timeoutMs.
    void collect(int timeoutMs);

private:
    bool receive(int timeoutMs);

    std::string m_path;
    int m_fd = -1;
    QStringList m_messages;
};

} // namespace startuptest
