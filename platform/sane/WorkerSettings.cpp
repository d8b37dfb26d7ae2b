/*
 * Holds the worker's executable path and its limits behind one mutex. Each getter returns a copy,
 * so a caller keeps a consistent snapshot even while another thread changes the settings.
 */
#include "sane/WorkerSettings.h"

#include <unistd.h>

namespace platform::sane {

namespace {

std::string defaultExecutable()
{
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    // readlink does not terminate the string, so a result that fills the buffer may be cut short;
    // that case is treated as failure and the bare worker name is used.
    if (n <= 0 || static_cast<std::size_t>(n) >= self.size())
        return "SorvikLumerraSaneWorker";
    self.resize(static_cast<std::size_t>(n));
    // Keeps everything up to the last slash; with no slash, npos + 1 wraps to zero and the worker
    // name stands alone.
    return self.substr(0, self.rfind('/') + 1) + "SorvikLumerraSaneWorker";
}

} // namespace

WorkerSettings::WorkerSettings() : m_executable(defaultExecutable()) {}

WorkerLimits WorkerSettings::limits() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limits;
}

void WorkerSettings::setLimits(const WorkerLimits& limits)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limits = limits;
}

std::string WorkerSettings::executable() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_executable;
}

void WorkerSettings::setExecutable(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_executable = path;
}

} // namespace platform::sane
