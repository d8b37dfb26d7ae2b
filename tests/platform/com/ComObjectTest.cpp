/*
 * Tests platform::ComObject, a reference-counted base for objects with several COM interfaces, and
 * ComPtr, its smart pointer. Pair has two interfaces and sets a caller's flag in its destructor,
 * so each test can see exactly when the last reference goes. The tests cover the starting count,
 * one shared count across all interfaces, counting from many threads, QueryInterface results for
 * each IID, and ComPtr copy and move through base interfaces.
 */
#include "com/ComObject.h"
#include "com/ComPtr.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// {3C1F0A52-9D47-4E86-A1B2-5F6E7D8C9B0A}
constexpr IID IID_IFirst = {
    0x3C1F0A52, 0x9D47, 0x4E86, {0xA1, 0xB2, 0x5F, 0x6E, 0x7D, 0x8C, 0x9B, 0x0A}};
// {7E2D4B61-0C58-4F97-B3C4-6A7B8C9DAEBF}
constexpr IID IID_ISecond = {
    0x7E2D4B61, 0x0C58, 0x4F97, {0xB3, 0xC4, 0x6A, 0x7B, 0x8C, 0x9D, 0xAE, 0xBF}};

// {0B9C8D7E-6F50-4A41-9233-2415F6E7D8C9}, answered by nobody
constexpr IID IID_IWhatever = {
    0x0B9C8D7E, 0x6F50, 0x4A41, {0x92, 0x33, 0x24, 0x15, 0xF6, 0xE7, 0xD8, 0xC9}};

// Minimal interfaces whose methods return fixed numbers, so a test can tell which vtable a pointer
// reaches.
struct IFirst : IUnknown {
    virtual int first() = 0;
};
struct ISecond : IUnknown {
    virtual int second() = 0;
};

// An object with two interfaces that reports when it goes.
class Pair final : public platform::ComObject<IFirst, ISecond> {
public:
    // Holds a reference to the caller's flag, so the flag must outlive the object.
    explicit Pair(bool& gone) : m_gone(gone) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        // Lists the IIDs this object answers; IID_IUnknown is answered as well, with the IFirst
        // pointer, as the QueryInterface test shows.
        return queryInterfaces(riid, ppv, IID_IFirst, IID_ISecond);
    }
    int first() override { return 1; }
    int second() override { return 2; }

private:
    // The destructor is private, so only the final Release can destroy a Pair; deleting one
    // directly does not compile.
    ~Pair() override { m_gone = true; }
    bool& m_gone;
};

} // namespace

TEST(ComObject, StartsWithTheCreatorsReferenceAndGoesWithTheLast)
{
    bool gone = false;
    auto* pair = new Pair(gone);
    // new already holds one reference, so the first AddRef returns 2.
    EXPECT_EQ(pair->AddRef(), 2u);
    EXPECT_EQ(pair->Release(), 1u);
    EXPECT_FALSE(gone);
    EXPECT_EQ(pair->Release(), 0u);
    EXPECT_TRUE(gone);
}

TEST(ComObject, EveryInterfaceSharesOneCount)
{
    bool gone = false;
    ComPtr<IFirst> first(new Pair(gone));
    ComPtr<ISecond> second;
    // ComPtr<ISecond> hands over its slot as void**; a successful QueryInterface stores an added
    // reference there.
    ASSERT_EQ(first->QueryInterface(IID_ISecond, second.putVoid()), S_OK);
    EXPECT_EQ(second->second(), 2);
    first.reset();
    EXPECT_FALSE(gone);
    // Counted through the other interface's table.
    EXPECT_EQ(second->AddRef(), 2u);
    EXPECT_EQ(second->Release(), 1u);
    second.reset();
    EXPECT_TRUE(gone);
}

TEST(ComObject, CountsFromManyThreads)
{
    bool gone = false;
    auto* pair = new Pair(gone);
    std::vector<std::thread> threads;
    // Eight threads each make 10000 AddRef and Release pairs. A count that lost updates would drop
    // to zero early or never return to one.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([pair] {
            for (int i = 0; i < 10000; ++i) {
                pair->AddRef();
                pair->Release();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(gone);
    EXPECT_EQ(pair->Release(), 0u);
    EXPECT_TRUE(gone);
}

TEST(ComObject, QueryInterfaceHandsOutTheInterfaceAskedForWithAReference)
{
    bool gone = false;
    const ComPtr<Pair> pair = platform::makeObject<Pair>(gone);
    ASSERT_TRUE(pair);
    IFirst* const first = pair.get();
    // Both pointers come from the same object but point to different base subobjects, so their
    // addresses differ.
    ISecond* const second = pair.get();
    const struct {
        const IID& iid;
        void* expected; // null: refused
    } cases[] = {
        {IID_IUnknown, first},
        {IID_IFirst, first},
        {IID_ISecond, second},
        {IID_IWhatever, nullptr},
    };
    for (const auto& c : cases) {
        // Starts non-null so that a refusal is seen to write null.
        void* answer = &gone; // overwritten either way
        const HRESULT hr = pair->QueryInterface(c.iid, &answer);
        EXPECT_EQ(hr, c.expected ? S_OK : E_NOINTERFACE);
        EXPECT_EQ(answer, c.expected);
        if (c.expected) {
            // Drops the reference the successful query added, keeping makeObject's single
            // reference.
            EXPECT_EQ(pair->Release(), 1u); // the reference QueryInterface added
        }
    }
    EXPECT_EQ(pair->QueryInterface(IID_IFirst, nullptr), E_POINTER);
    EXPECT_EQ(pair->AddRef(), 2u);
    EXPECT_EQ(pair->Release(), 1u);
    EXPECT_FALSE(gone);
}

TEST(ComObject, ComPtrTakesOverOrSharesAReferenceThroughABaseInterface)
{
    bool gone = false;
    ComPtr<Pair> pair = platform::makeObject<Pair>(gone);
    ComPtr<ISecond> shared(pair);
    // 3 = makeObject's reference + the one the shared copy added + this AddRef.
    EXPECT_EQ(pair->AddRef(), 3u);
    pair->Release();
    // Moving takes over pair's reference without adding one and leaves pair empty.
    ComPtr<IFirst> taken(std::move(pair));
    EXPECT_FALSE(pair);
    EXPECT_EQ(taken->first(), 1);
    EXPECT_EQ(shared->second(), 2);
    taken.reset();
    EXPECT_FALSE(gone);
    shared.reset();
    EXPECT_TRUE(gone);
}
