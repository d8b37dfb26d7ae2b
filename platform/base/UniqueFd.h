#pragma once
// Owns one file descriptor and closes it when it goes. Descriptors that are
// only lent to a function stay plain ints.

namespace platform {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Takes over fd; a negative one means none.
    explicit UniqueFd(int fd) noexcept : m_fd(fd < 0 ? -1 : fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    // The descriptor, still owned here; -1 for none.
    int get() const noexcept { return m_fd; }
    explicit operator bool() const noexcept { return m_fd >= 0; }

    // Closes the descriptor held (errno stays as it was) and takes over fd.
    void reset(int fd = -1) noexcept;
    // Hands the descriptor to the caller, who closes it.
    int release() noexcept;

private:
    int m_fd = -1;
};

} // namespace platform
