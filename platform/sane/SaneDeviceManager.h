#pragma once
// Makes CoCreateInstance(CLSID_WiaDevMgr2, ...) give the SANE-backed device
// manager, which lists and scans the scanners of this machine.

namespace platform::sane {

// Registers the device manager's class. No SANE call runs in this process:
// the device manager hands them to its workers (see WorkerPool.h).
void registerDeviceManager();

} // namespace platform::sane
