#pragma once
// The handler of the Manager service: the auth check, the device list and the
// scan of one image.

#include "Manager.h"
#include "access/WiaDevice.h"

#include <QImage>

#include <memory>
#include <string>
#include <vector>

namespace Sane {

class WiaHelperPrivate;

class WiaHelper : public sane::wia::ManagerIf {
public:
    WiaHelper();
    ~WiaHelper() override;

    WiaHelper(const WiaHelper&) = delete;
    WiaHelper& operator=(const WiaHelper&) = delete;

    void ListDevice(std::vector<sane::wia::Device>& out, const sane::wia::Auth& auth) override;
    void SetDeviceProperty(const sane::wia::Auth& auth, const std::string& deviceId,
                           const sane::wia::DeviceProperty& property) override;
    void FetchImage(std::string& out, const sane::wia::Auth& auth,
                    const sane::wia::Device& device) override;

    // The local devices; a derived class may list others.
    virtual std::vector<WiaDevice> ListDevice();

private:
    void doFetchImage(std::string& out, const sane::wia::Device& device);

    std::unique_ptr<WiaHelperPrivate> d;
};

} // namespace Sane

// Builds an Exception from code and msg, logs it and throws it.
[[noreturn]] void throwError(unsigned int code, std::string msg);

// Cuts off the run of all-black rows at the bottom of image; an image that is
// black throughout becomes null.
void cropBlackBottomRows(QImage& image);
