// The directory of local devices with a listing of the test's own: calls that
// come in during a listing share the next one, and a name is looked up in the
// latest listing that succeeded.

#include "sane/LocalDeviceDirectory.h"
#include "wia/WiaDef.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

using platform::sane::LocalDevice;
using platform::sane::LocalDeviceDirectory;

namespace {

// Each listing gives one device named after the listing's number; the first
// one waits until the test lets it end.
class GatedLister {
public:
    HRESULT operator()(std::vector<LocalDevice>& devices)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const int number = ++m_listings;
        m_changed.notify_all();
        if (number == 1)
            m_changed.wait(lock, [this] { return m_open; });
        devices = {{"listing-" + std::to_string(number), "", "", ""}};
        return S_OK;
    }
    void waitUntilListing()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_listings > 0; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    int listings()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listings;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_listings = 0;
    bool m_open = false;
};

std::string listedName(LocalDeviceDirectory& directory)
{
    std::vector<LocalDevice> devices;
    EXPECT_EQ(S_OK, directory.list(devices));
    return devices.size() == 1 ? devices[0].name : "";
}

TEST(LocalDeviceDirectory, CallsThatComeInDuringAListingShareTheNextOne)
{
    GatedLister lister;
    LocalDeviceDirectory directory([&](std::vector<LocalDevice>& d) { return lister(d); });
    auto first = std::async(std::launch::async, [&] { return listedName(directory); });
    lister.waitUntilListing();

    std::vector<std::future<std::string>> later;
    std::atomic<int> calling{0};
    for (int i = 0; i < 4; ++i)
        later.push_back(std::async(std::launch::async, [&] {
            ++calling;
            return listedName(directory);
        }));
    // Once all four threads run, they are a few instructions from joining
    // the listing that waits: ample time for that, however busy the machine.
    while (calling < 4)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    lister.open();

    EXPECT_EQ("listing-1", first.get());
    for (auto& result : later)
        EXPECT_EQ("listing-2", result.get()) << "a listing that began after the call";
    EXPECT_EQ(2, lister.listings());
}

TEST(LocalDeviceDirectory, FindsANameInTheLatestGoodListingAndListsOnlyForAnUnknownOne)
{
    int listings = 0;
    HRESULT next = S_OK;
    std::vector<LocalDevice> devices = {{"test:0", "Noname", "frontend-tester", "virtual device"}};
    LocalDeviceDirectory directory([&](std::vector<LocalDevice>& listed) {
        ++listings;
        listed = devices;
        return next;
    });

    LocalDevice found;
    ASSERT_EQ(S_OK, directory.find("test:0", found)) << "the first lookup lists";
    EXPECT_EQ("frontend-tester", found.model);
    EXPECT_EQ(1, listings);
    EXPECT_EQ(S_OK, directory.find("test:0", found));
    EXPECT_EQ(1, listings) << "a known name needs no listing";

    devices.push_back({"test:1", "Noname", "frontend-tester", "virtual device"});
    EXPECT_EQ(S_OK, directory.find("test:1", found));
    EXPECT_EQ("test:1", found.name);
    EXPECT_EQ(2, listings);
    EXPECT_EQ(WIA_S_NO_DEVICE_AVAILABLE, directory.find("net:host:test:0", found));
    EXPECT_EQ(3, listings);

    // A failed listing gives no devices, and forgets none it knew.
    next = WIA_ERROR_OFFLINE;
    std::vector<LocalDevice> listed = {{"stale", "", "", ""}};
    EXPECT_EQ(WIA_ERROR_OFFLINE, directory.list(listed));
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(WIA_ERROR_OFFLINE, directory.find("test:2", found));
    EXPECT_EQ(S_OK, directory.find("test:1", found));
    EXPECT_EQ(5, listings);
}

TEST(LocalDeviceDirectory, AListingThatThrowsLetsTheNextCallListAgain)
{
    bool fail = true;
    LocalDeviceDirectory directory([&](std::vector<LocalDevice>& listed) -> HRESULT {
        if (fail)
            throw std::bad_alloc();
        listed = {{"test:0", "", "", ""}};
        return S_OK;
    });
    std::vector<LocalDevice> devices;
    EXPECT_THROW(directory.list(devices), std::bad_alloc);
    fail = false;
    EXPECT_EQ(S_OK, directory.list(devices));
    EXPECT_EQ(1u, devices.size());
}

} // namespace
