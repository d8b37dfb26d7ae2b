/*
 * Tests the COM runtime: per-thread CoInitializeEx results, GUID comparison, and a class registry
 * that CoCreateInstance looks up. A fixture registers TestThing's factory before each of its tests
 * and removes it afterwards. g_live counts live TestThing objects, so each test can check that no
 * object leaks or stays behind. It also checks that ComPtr copies and moves release what they
 * hold.
 */
#include "com/Com.h"
#include "com/ComObject.h"
#include "com/ComPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// {6A0B1C2D-3E4F-4051-8263-748596A7B8C9}
constexpr CLSID CLSID_TestThing = {
    0x6A0B1C2D, 0x3E4F, 0x4051, {0x82, 0x63, 0x74, 0x85, 0x96, 0xA7, 0xB8, 0xC9}};
// {0F1E2D3C-4B5A-4968-8776-655443322110}
constexpr IID IID_ITestThing = {
    0x0F1E2D3C, 0x4B5A, 0x4968, {0x87, 0x76, 0x65, 0x54, 0x43, 0x32, 0x21, 0x10}};
// {11111111-2222-3333-4444-555555555555}
constexpr CLSID CLSID_Unregistered = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Number of TestThing objects alive; rises in the constructor and falls in the destructor.
std::atomic<int> g_live{0};

struct ITestThing : IUnknown {
    virtual int value() = 0;
};

class TestThing final : public platform::ComObject<ITestThing> {
public:
    TestThing() { ++g_live; }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        return queryInterfaces(riid, ppv, IID_ITestThing);
    }
    int value() override { return 42; }

private:
    ~TestThing() override { --g_live; }
};

// Factory with creation-then-query semantics. The object is made with one reference, and
// QueryInterface adds a second on success. The Release then leaves the caller with exactly one, or
// destroys the object if the query failed.
HRESULT makeTestThing(REFIID riid, void** ppv)
{
    auto* thing = new TestThing();
    const HRESULT hr = thing->QueryInterface(riid, ppv);
    thing->Release();
    return hr;
}

class Registered : public ::testing::Test {
protected:
    void SetUp() override { platform::registerClass(CLSID_TestThing, makeTestThing); }
    // Registering a null factory removes the class, so later tests outside the fixture do not find
    // it.
    void TearDown() override { platform::registerClass(CLSID_TestThing, nullptr); }
};

} // namespace

TEST(CoInitializeEx, FirstCallOfEachThreadGivesOk)
{
    HRESULT first = E_FAIL, second = E_FAIL;
    std::thread([&] {
        first = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // A second call on the same thread gives S_FALSE. A new thread starts uninitialized, so
        // its first call gives S_OK again.
        second = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    }).join();
    EXPECT_EQ(first, S_OK);
    EXPECT_EQ(second, S_FALSE);

    HRESULT other = E_FAIL;
    std::thread([&] { other = CoInitializeEx(nullptr, COINIT_MULTITHREADED); }).join();
    EXPECT_EQ(other, S_OK);
}

TEST(Guid, ComparesAllSixteenBytes)
{
    GUID a = IID_IUnknown;
    EXPECT_TRUE(IsEqualIID(a, IID_IUnknown));
    // Flipping only the lowest bit of the last byte must already make the GUIDs unequal.
    a.Data4[7] ^= 1;
    EXPECT_FALSE(IsEqualIID(a, IID_IUnknown));
    EXPECT_NE(a, IID_IUnknown);
}

TEST_F(Registered, CreatesTheRegisteredClass)
{
    ComPtr<ITestThing> thing;
    // The local-server context is still accepted and creates the in-process factory's object.
    ASSERT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestThing,
                               thing.putVoid()),
              S_OK);
    ASSERT_TRUE(thing);
    EXPECT_EQ(thing->value(), 42);
    EXPECT_EQ(g_live.load(), 1);
    thing.reset();
    EXPECT_EQ(g_live.load(), 0);
}

TEST_F(Registered, InterfaceTheClassLacksGivesItsFailure)
{
    void* out = reinterpret_cast<void*>(1);
    // CLSID_Unregistered is passed here as an IID that TestThing does not answer. The factory's
    // Release then destroys the object, so g_live returns to 0.
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_ALL, CLSID_Unregistered, &out),
              E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(g_live.load(), 0);
}

TEST_F(Registered, OuterObjectIsRefused)
{
    // Any non-null outer pointer must be refused with CLASS_E_NOAGGREGATION, and out is cleared.
    TestThing* outer = new TestThing();
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, outer, CLSCTX_ALL, IID_IUnknown, &out),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    outer->Release();
}

TEST(CoCreateInstance, UnregisteredClassIsNotFound)
{
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_ALL, IID_IUnknown, &out),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(out, nullptr);
    // A null out pointer gives E_POINTER rather than the class-not-found error.
    EXPECT_EQ(CoCreateInstance(CLSID_Unregistered, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr),
              E_POINTER);
}

TEST(CoCreateInstance, RemovedClassIsNotFoundAnyMore)
{
    platform::registerClass(CLSID_TestThing, makeTestThing);
    platform::registerClass(CLSID_TestThing, nullptr);
    void* out = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestThing, nullptr, CLSCTX_ALL, IID_IUnknown, &out),
              REGDB_E_CLASSNOTREG);
}

TEST(ComPtr, ReleasesWhatItHolds)
{
    auto* thing = new TestThing();
    {
        ComPtr<TestThing> held(thing);
        // The copy adds a reference and the move passes it on. All three holders together drop
        // both references when the scope ends, and g_live reaches 0.
        ComPtr<TestThing> copy = held;
        ComPtr<TestThing> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(g_live.load(), 1);
    }
    EXPECT_EQ(g_live.load(), 0);
}
