// The item tree of an opened device holds its items, and the device, only as
// long as someone holds a reference: a device made here, no worker started.

#include "sane/DeviceWorker.h"
#include "sane/RetiredWorkers.h"
#include "sane/RootItem.h"
#include "sane/WorkerSettings.h"
#include "com/ComPtr.h"

#include <gtest/gtest.h>

#include <memory>

using namespace platform::sane;

TEST(RootItem, ItsChildGoesWithTheLastReferenceToIt)
{
    // A worker is started only by a request; none is made here.
    const WorkerSettings settings;
    RetiredWorkers retired;
    DeviceWorker worker("test:0", settings, retired);
    const auto device = std::make_shared<OpenedDevice>(
        LocalDevice{"test:0", "Noname", "frontend-tester", "virtual device"}, DeviceCapabilities{},
        worker);
    ComPtr<IWiaItem2> root;
    ASSERT_EQ(RootItem::create(device, root.put()), S_OK);
    // Here, the root and its image item.
    EXPECT_EQ(device.use_count(), 3);

    ComPtr<IEnumWiaItem2> children;
    ASSERT_EQ(root->EnumChildItems(nullptr, children.put()), S_OK);
    root.reset();
    EXPECT_EQ(device.use_count(), 2); // the enumerator keeps the image item

    ComPtr<IWiaItem2> child;
    ASSERT_EQ(children->Next(1, child.put(), nullptr), S_OK);
    ComPtr<IWiaItem2> none;
    EXPECT_EQ(children->Next(1, none.put(), nullptr), S_FALSE);
    EXPECT_FALSE(none);
    children.reset();
    LONG type = 0;
    ASSERT_EQ(child->GetItemType(&type), S_OK);
    EXPECT_NE(type & WiaItemTypeTransfer, 0);
    EXPECT_EQ(device.use_count(), 2);

    child.reset();
    EXPECT_EQ(device.use_count(), 1);
}
