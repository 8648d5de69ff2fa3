/*
 * Checks the pin enumerator and the media type enumerator of a ProbeFilter against one shared set
 * of rules. CheckEnumeratorRules walks a two-item list through Next, Skip, Reset and Clone, then
 * alters the list and expects the enumerator to refuse until it is reset. Each caller passes in
 * how to recognise, free and change its items, so the enumerator has to arrive fresh, at position
 * 0, and the list is one item shorter afterwards. The pin test also watches the filter's reference
 * count, and a last test covers an empty list.
 */
#include "tests/baseclasses/probe_filter.h"

#include <gtest/gtest.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <functional>

namespace {

// The count is what Release returns after undoing the AddRef, so taking it changes nothing. It is
// exact only while no other thread touches the object.
ULONG RefCount(IUnknown* unknown) {
    unknown->AddRef();
    return unknown->Release();
}

// The other fields keep their defaults, because the check of the enumerated types compares major
// types only.
CMediaType MajorType(const GUID& major) {
    CMediaType type;
    type.majortype = major;
    return type;
}

// The rules every enumerator of the filter and its pins keeps, over a list of two items;
// `items` are what Next must hand out, `release` frees one, `change` alters the list so that
// the enumerator falls out of step, leaving one item.
template <class Enum, class Item>
void CheckEnumeratorRules(Enum* enumerator, std::function<bool(Item*, int)> isItem,
                          std::function<void(Item*)> release, std::function<void()> change) {
    Item* got[3] = {};
    // 99 is a count that no call here can produce. It is restored before each call, so an
    // enumerator that leaves the count unwritten is noticed.
    ULONG fetched = 99;
    auto next = [&](ULONG count, bool withFetched) {
        fetched = 99;
        HRESULT hr = enumerator->Next(count, got, withFetched ? &fetched : nullptr);
        return hr;
    };
    auto releaseGot = [&](ULONG count) {
        for (ULONG i = 0; i < count; ++i) {
            release(got[i]);
        }
    };

    EXPECT_EQ(enumerator->Next(1, nullptr, &fetched), E_POINTER);
    // When more than one item is asked for, the caller needs the count to know how many came. With
    // exactly one, as in the next call, the result code says it already.
    EXPECT_EQ(next(2, false), E_INVALIDARG);

    ASSERT_EQ(next(1, false), S_OK);
    EXPECT_TRUE(isItem(got[0], 0));
    releaseGot(1);
    // One item is left when two are asked for: the call hands it out, reports a count of 1 and
    // returns S_FALSE.
    ASSERT_EQ(next(2, true), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(isItem(got[0], 1));
    releaseGot(1);
    EXPECT_EQ(next(1, true), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    // Skip from a position; a skip past the end fails and leaves the position where it was.
    struct SkipCase {
        ULONG from, count;
        HRESULT result;
        int nextItem; // the item Next hands out afterwards, -1 for none
    };
    // Row {1, 2} asks for position 3 in a list of two, so it fails and Next still gives item 1.
    // Position 2, just past the last item, is a valid target, as {0, 2} shows. The last row must
    // count as a huge skip, not as a step back by one.
    const SkipCase skips[] = {
        {0, 0, S_OK, 0},
        {0, 1, S_OK, 1},
        {0, 2, S_OK, -1},
        {0, 3, S_FALSE, 0},
        {1, 2, S_FALSE, 1},
        {2, 1, S_FALSE, -1},
        {0, 0xFFFFFFFFu, S_FALSE, 0},
    };
    for (const SkipCase& c : skips) {
        SCOPED_TRACE(testing::Message() << "from " << c.from << " skip " << c.count);
        EXPECT_EQ(enumerator->Reset(), S_OK);
        ASSERT_EQ(enumerator->Skip(c.from), S_OK);
        EXPECT_EQ(enumerator->Skip(c.count), c.result);
        if (c.nextItem < 0) {
            EXPECT_EQ(next(1, true), S_FALSE);
            EXPECT_EQ(fetched, 0u);
        } else {
            ASSERT_EQ(next(1, true), S_OK);
            EXPECT_TRUE(isItem(got[0], c.nextItem));
            releaseGot(1);
        }
    }

    EXPECT_EQ(enumerator->Reset(), S_OK);
    // The clone must take over position 1, not start at the beginning, so its first item is item
    // 1.
    EXPECT_EQ(enumerator->Skip(1), S_OK);
    Enum* clone = nullptr;
    EXPECT_EQ(enumerator->Clone(nullptr), E_POINTER);
    ASSERT_EQ(enumerator->Clone(&clone), S_OK);
    ASSERT_EQ(clone->Next(1, got, &fetched), S_OK);
    EXPECT_TRUE(isItem(got[0], 1));
    releaseGot(1);
    clone->Release();

    // Next, Skip and Clone each have to notice the change. Only Reset brings the enumerator back
    // into step, after which a request for three finds the one remaining item.
    change();
    EXPECT_EQ(next(1, true), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(enumerator->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(enumerator->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(enumerator->Reset(), S_OK);
    ASSERT_EQ(next(3, true), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_TRUE(isItem(got[0], 0));
    releaseGot(1);
}

TEST(EnumPins, FollowsTheEnumeratorRulesAndHoldsTheFilter) {
    auto* filter = new ProbeFilter();
    IBaseFilter* base = filter;
    EXPECT_EQ(base->EnumPins(nullptr), E_POINTER);
    ULONG before = RefCount(base);
    IEnumPins* pins = nullptr;
    ASSERT_EQ(base->EnumPins(&pins), S_OK);
    EXPECT_EQ(RefCount(base), before + 1);

    // The enumerator has to hand out the input before the output, since the rules check items by
    // index.
    IPin* expected[] = {&filter->input, &filter->output};
    CheckEnumeratorRules<IEnumPins, IPin>(
        pins, [&](IPin* pin, int index) { return pin == expected[index]; },
        [](IPin* pin) { pin->Release(); }, [&] { filter->DropOutput(); });

    // The enumerator's own reference is the only one left. A pin or clone that the rules had
    // failed to release would show up here.
    EXPECT_EQ(RefCount(base), before + 1);
    pins->Release();
    EXPECT_EQ(RefCount(base), before);
    base->Release();
}

TEST(EnumMediaTypes, FollowsTheEnumeratorRulesOverTheProposedTypes) {
    auto* filter = new ProbeFilter();
    filter->output.Propose({MajorType(MEDIATYPE_Video), MajorType(MEDIATYPE_Audio)});
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(filter->output.EnumMediaTypes(&types), S_OK);

    GUID expected[] = {MEDIATYPE_Video, MEDIATYPE_Audio};
    // Next allocates each type for the caller, so DeleteMediaType frees the structure as well as
    // its format block. Proposing a new list, even one with the same first type, puts the
    // enumerator out of step.
    CheckEnumeratorRules<IEnumMediaTypes, AM_MEDIA_TYPE>(
        types,
        [&](AM_MEDIA_TYPE* type, int index) {
            return IsEqualGUID(type->majortype, expected[index]) != FALSE;
        },
        [](AM_MEDIA_TYPE* type) { DeleteMediaType(type); },
        [&] { filter->output.Propose({MajorType(MEDIATYPE_Video)}); });

    types->Release();
    filter->Release();
}

TEST(EnumMediaTypes, PinProposingNoTypesEnumeratesNothing) {
    auto* filter = new ProbeFilter();
    IEnumMediaTypes* types = nullptr;
    EXPECT_EQ(filter->input.EnumMediaTypes(nullptr), E_POINTER);
    // Having no types is not an error: the pin still returns an enumerator, which is at its end
    // from the start.
    ASSERT_EQ(filter->input.EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    ULONG fetched = 99;
    EXPECT_EQ(types->Next(1, &type, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(types->Skip(1), S_FALSE);
    types->Release();
    filter->Release();
}

} // namespace
