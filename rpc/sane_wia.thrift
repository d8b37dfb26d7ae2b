// The scanner service: lists the machine's scanners and scans one image.
namespace cpp sane.wia

enum DocumentHandling {
  Freeder = 1,
  Flatbed = 2,
  Duplex = 4,
  FrontOnly = 32,
  BackOnly = 64
}

struct Range {
  1: i32 Max,
  2: i32 Min,
  3: i32 Quant
}

struct DeviceOption {
  1: list<string> Mode,
  2: list<i32> Resolution,
  3: Range Brightness,
  4: Range Contrast
}

struct DeviceProperty {
  1: string Mode,
  2: i32 Resolution,
  3: i32 Brightness,
  4: i32 Contrast
}

struct Device {
  1: string ID,
  2: string Name,
  3: string Description,
  4: DeviceOption Option,
  5: DeviceProperty Property
}

struct Auth {
  1: string Code,
  2: string Reserved2,
  3: string Reserved3,
  4: string Reserved4
}

exception Exception {
  1: i32 Code,
  2: string Description
}

service Manager {
  list<Device> ListDevice(1: Auth auth) throws (1: Exception err),
  void SetDeviceProperty(1: Auth auth, 2: string deviceId, 3: DeviceProperty property) throws (1: Exception err),
  binary FetchImage(1: Auth auth, 2: Device device) throws (1: Exception err)
}
