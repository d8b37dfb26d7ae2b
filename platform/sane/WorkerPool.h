#pragma once
// The service's SANE workers: one that lists the local devices and one per
// opened device, which owns that device's handle, options and scan (see
// DeviceWorker.h). A worker ends (closing its device) once it has been idle
// for a while, or right after a scan that failed or was cancelled.

#include "sane/WorkerSettings.h"

#include <string>

namespace platform::sane {

class DeviceWorker;

// Set before the first request (tests use shorter deadlines).
void setWorkerLimits(const WorkerLimits& limits);
// The worker executable; by default SorvikLumerraSaneWorker beside this
// process's own executable.
void setWorkerExecutable(const std::string& path);

// Ends every worker now, after the requests they serve, and waits for those
// ending on the side; later requests start new ones.
void endWorkers();

// The worker of the device of that name, made on first use and kept as long
// as this process.
DeviceWorker& deviceWorker(const std::string& name);
// The worker that lists the local devices.
DeviceWorker& listingWorker();

} // namespace platform::sane
