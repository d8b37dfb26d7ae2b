#pragma once
// Stands in for systemd's side of the readiness protocol: a datagram socket of
// its own that NOTIFY_SOCKET can point at.

#include <string>

class FakeSystemd {
public:
    FakeSystemd();
    ~FakeSystemd();
    FakeSystemd(const FakeSystemd&) = delete;
    FakeSystemd& operator=(const FakeSystemd&) = delete;

    // The value for NOTIFY_SOCKET (an abstract socket address).
    const std::string& address() const { return address_; }

    // The next notification, or an empty string when none came in time.
    std::string next(int timeoutMs = 20000);

private:
    int fd_ = -1;
    std::string address_;
};
