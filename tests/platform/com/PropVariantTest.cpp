/*
 * Tests the PROPVARIANT functions: init, deep copy, clear and array free, plus
 * platform::longValue. It also tests the owners platform::PropVariant and
 * platform::PropVariantArray. heapInUse reads glibc's mallinfo2 so that the owner tests can show
 * 64 KiB values are freed when their owner goes. Fields are filled with 0xAB first where a test
 * needs to show that initialization really wrote them.
 */
#include "com/PropVariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <malloc.h>
#include <string>

namespace {

// Returns a PROPVARIANT that owns a new BSTR copy of text; the caller must clear it.
PROPVARIANT bstrValue(const char16_t* text)
{
    PROPVARIANT pv;
    PropVariantInit(&pv);
    pv.vt = VT_BSTR;
    pv.bstrVal = SysAllocString(text);
    return pv;
}

// Bytes the heap has handed out and not had back.
long long heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // uordblks counts bytes in allocated ordinary chunks and hblkhd the bytes in mmap'd blocks.
    // Together they give the bytes currently allocated.
    return static_cast<long long>(info.uordblks + info.hblkhd);
}

// A BSTR value large enough that no small-block cache keeps it when freed:
// its bytes show in heapInUse() while it lives.
constexpr long long kLargeBytes = 64 * 1024;
PROPVARIANT largeValue(char16_t fill)
{
    PROPVARIANT pv;
    PropVariantInit(&pv);
    pv.vt = VT_BSTR;
    // A null source gives a zero-filled string of that many units; the fill then makes every unit
    // the given character.
    pv.bstrVal = SysAllocStringLen(nullptr, kLargeBytes / sizeof(WCHAR));
    std::fill_n(pv.bstrVal, kLargeBytes / sizeof(WCHAR), fill);
    return pv;
}

} // namespace

TEST(PropVariant, InitIsEmpty)
{
    PROPVARIANT pv;
    // With garbage written first, the checks show Init set both the tag and all 8 value bytes read
    // through uhVal.
    std::memset(&pv, 0xAB, sizeof pv);
    PropVariantInit(&pv);
    EXPECT_EQ(pv.vt, VT_EMPTY);
    EXPECT_EQ(pv.uhVal, 0u);
}

TEST(PropVariant, CopyOfBstrIsDeep)
{
    PROPVARIANT src = bstrValue(u"Flatbed");
    PROPVARIANT copy;
    ASSERT_EQ(PropVariantCopy(&copy, &src), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    // A different pointer shows the BSTR was copied rather than shared; the text still reads back
    // after src is cleared.
    EXPECT_NE(copy.bstrVal, src.bstrVal);

    PropVariantClear(&src);
    EXPECT_EQ(src.vt, VT_EMPTY);
    // Clear sets the tag to VT_EMPTY and the pointer to null, so a second clear would find nothing
    // to free.
    EXPECT_EQ(src.bstrVal, nullptr);
    EXPECT_EQ(std::u16string(copy.bstrVal, SysStringLen(copy.bstrVal)), u"Flatbed");
    PropVariantClear(&copy);
}

TEST(PropVariant, CopyOfNullBstrStaysNull)
{
    PROPVARIANT src;
    PropVariantInit(&src);
    src.vt = VT_BSTR;
    PROPVARIANT copy;
    ASSERT_EQ(PropVariantCopy(&copy, &src), S_OK);
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_EQ(copy.bstrVal, nullptr);
    PropVariantClear(&copy);
}

TEST(PropVariant, CopyOfLpwstrAndClsidIsDeep)
{
    PROPVARIANT text;
    PropVariantInit(&text);
    text.vt = VT_LPWSTR;
    // VT_LPWSTR and VT_CLSID payloads are allocated with CoTaskMemAlloc, the allocator paired with
    // these PROPVARIANT types.
    text.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(4 * sizeof(WCHAR)));
    std::memcpy(text.pwszVal, u"Top", 4 * sizeof(WCHAR));

    PROPVARIANT id;
    PropVariantInit(&id);
    id.vt = VT_CLSID;
    id.puuid = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    *id.puuid = IID_IUnknown;

    PROPVARIANT textCopy, idCopy;
    ASSERT_EQ(PropVariantCopy(&textCopy, &text), S_OK);
    ASSERT_EQ(PropVariantCopy(&idCopy, &id), S_OK);
    EXPECT_NE(textCopy.pwszVal, text.pwszVal);
    EXPECT_NE(idCopy.puuid, id.puuid);
    PropVariantClear(&text);
    PropVariantClear(&id);
    EXPECT_EQ(std::u16string(textCopy.pwszVal), u"Top");
    EXPECT_EQ(*idCopy.puuid, IID_IUnknown);
    PropVariantClear(&textCopy);
    PropVariantClear(&idCopy);
}

TEST(PropVariant, CopyOfIntegerKeepsTagAndValue)
{
    PROPVARIANT src;
    PropVariantInit(&src);
    src.vt = VT_I4;
    src.lVal = -20;
    PROPVARIANT copy;
    ASSERT_EQ(PropVariantCopy(&copy, &src), S_OK);
    EXPECT_EQ(copy.vt, VT_I4);
    EXPECT_EQ(copy.lVal, -20);
    EXPECT_EQ(PropVariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
}

TEST(PropVariant, CopyWithNullArgumentIsRefused)
{
    PROPVARIANT pv;
    PropVariantInit(&pv);
    EXPECT_EQ(PropVariantCopy(nullptr, &pv), E_INVALIDARG);
    EXPECT_EQ(PropVariantCopy(&pv, nullptr), E_INVALIDARG);
}

TEST(PropVariant, FreeArrayClearsEveryValue)
{
    // The {} makes the third value all zero before it is given a plain VT_UI4 number.
    PROPVARIANT values[3] = {bstrValue(u"a"), bstrValue(u"b"), {}};
    values[2].vt = VT_UI4;
    values[2].ulVal = 7;
    EXPECT_EQ(FreePropVariantArray(3, values), S_OK);
    for (const PROPVARIANT& pv : values) {
        EXPECT_EQ(pv.vt, VT_EMPTY);
        EXPECT_EQ(pv.uhVal, 0u);
    }
    // A zero count with null is accepted; a positive count with null is refused.
    EXPECT_EQ(FreePropVariantArray(0, nullptr), S_OK);
    EXPECT_EQ(FreePropVariantArray(1, nullptr), E_INVALIDARG);
}

TEST(PropVariant, LongValueIsATaggedInteger)
{
    PROPVARIANT pv = platform::longValue(-7);
    EXPECT_EQ(pv.vt, VT_I4);
    EXPECT_EQ(pv.lVal, -7);
    EXPECT_EQ(PropVariantClear(&pv), S_OK); // owns nothing
    EXPECT_EQ(pv.vt, VT_EMPTY);
}

TEST(PropVariantOwner, ClearsItsValueWhenItGoes)
{
    // Usage is measured before, while the large value is held, and after, so the BSTR's bytes must
    // show up and then go.
    const long long before = heapInUse();
    long long held = 0;
    {
        const platform::PropVariant owned(largeValue(u'a'));
        held = heapInUse();
        EXPECT_EQ(owned.vt, VT_BSTR);
    }
    EXPECT_GE(held - before, kLargeBytes);
    // Less than half of 64 KiB above the start allows for allocator noise but not a leaked value.
    EXPECT_LT(heapInUse() - before, kLargeBytes / 2);
}

TEST(PropVariantOwner, MovesPutsAndReleasesKeepOneOwner)
{
    const long long before = heapInUse();
    {
        platform::PropVariant first(largeValue(u'1'));
        const BSTR text = first.bstrVal;
        platform::PropVariant second(std::move(first));
        // Moving empties the source and passes the same BSTR pointer on without copying it.
        EXPECT_EQ(first.vt, VT_EMPTY);
        EXPECT_EQ(second.bstrVal, text);

        // Assigning over a value clears it; so does put(), for an out parameter.
        first = platform::PropVariant(largeValue(u'2'));
        // Move assignment clears second's old '1' value before taking first's '2' value.
        second = std::move(first);
        EXPECT_EQ(first.vt, VT_EMPTY);
        EXPECT_EQ(second.bstrVal[0], u'2');
        // put clears the held value and returns the object itself as a PROPVARIANT*, ready to be
        // filled as an out parameter.
        PROPVARIANT* slot = second.put();
        EXPECT_EQ(slot, static_cast<PROPVARIANT*>(&second));
        EXPECT_EQ(second.vt, VT_EMPTY);
        const PROPVARIANT source = platform::longValue(5);
        ASSERT_EQ(PropVariantCopy(slot, &source), S_OK);
        EXPECT_EQ(second.lVal, 5);

        platform::PropVariant third(largeValue(u'3'));
        // release hands the value over and leaves the owner empty, so the caller must clear it.
        PROPVARIANT released = third.release();
        EXPECT_EQ(third.vt, VT_EMPTY);
        EXPECT_EQ(released.bstrVal[0], u'3');
        PropVariantClear(&released);
    }
    // All three large values must be freed by the end of the scope.
    EXPECT_LT(heapInUse() - before, kLargeBytes / 2);
}

TEST(PropVariantOwner, ArrayStartsEmptyAndClearsEveryValueUnlessReleased)
{
    PROPVARIANT values[2];
    std::memset(values, 0xAB, sizeof values);
    {
        // The constructor sets both garbage-filled entries to VT_EMPTY, so the values assigned
        // later can be cleared safely.
        const platform::PropVariantArray owned(values, 2);
        for (const PROPVARIANT& pv : values)
            EXPECT_EQ(pv.vt, VT_EMPTY);
        values[0] = bstrValue(u"a");
        values[1] = bstrValue(u"b");
    }
    for (const PROPVARIANT& pv : values) {
        EXPECT_EQ(pv.vt, VT_EMPTY);
        EXPECT_EQ(pv.bstrVal, nullptr);
    }

    {
        platform::PropVariantArray owned(values, 2);
        values[1] = bstrValue(u"kept");
        // After release, the owner clears nothing: values[1] keeps "kept", and values[0] stays
        // empty from the constructor.
        owned.release();
    }
    EXPECT_EQ(values[0].vt, VT_EMPTY);
    ASSERT_EQ(values[1].vt, VT_BSTR);
    EXPECT_EQ(std::u16string(values[1].bstrVal), u"kept");
    PropVariantClear(&values[1]);
}
