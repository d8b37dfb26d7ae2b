#pragma once
// Makes CoCreateInstance(CLSID_WiaDevMgr2, ...) give the SANE-backed device
// manager, which lists and scans the scanners of this machine.

namespace platform::sane {

// Registers the device manager's class. Creating it initialises SANE once
// per process; when that fails, creation fails.
void registerDeviceManager();

} // namespace platform::sane
