/*
 * Checks how CMediaType and the functions CreateMediaType and DeleteMediaType handle what a media
 * type owns, and how types are compared. TypeWithFormat builds the types with a small format
 * block, and CountedUnknown stands in pUnk so that each reference taken or dropped shows in its
 * count.
 */
#include "baseclasses/media_type.h"

#include <gtest/gtest.h>
#include <uuids.h>

namespace {

// Release only counts and never deletes, so the object can live on the stack. The count starts at
// 1 for the test itself.
class CountedUnknown : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
    STDMETHODIMP_(ULONG) Release() override { return --count; }
    ULONG count = 1;
};

CMediaType TypeWithFormat(const GUID& major, const GUID& formatType, BYTE firstByte) {
    AM_MEDIA_TYPE plain{};
    plain.majortype = major;
    plain.subtype = MEDIASUBTYPE_NULL;
    plain.formattype = formatType;
    // The block dies with this function, so the returned type is usable only because CMediaType
    // copies the bytes.
    BYTE format[3] = {firstByte, 2, 3};
    plain.cbFormat = sizeof(format);
    plain.pbFormat = format;
    return CMediaType(plain);
}

TEST(MediaType, CopiesOwnTheirFormatAndReferenceTheUnknown) {
    CountedUnknown unknown;
    {
        CMediaType original = TypeWithFormat(MEDIATYPE_Video, FORMAT_VideoInfo, 1);
        original.pUnk = &unknown;
        // Storing the bare pointer takes no reference, yet the type's destructor will release one.
        // This call supplies it.
        unknown.AddRef();
        CMediaType copy(original);
        // One each for the test, the original and the copy.
        EXPECT_EQ(unknown.count, 3u);
        EXPECT_NE(copy.pbFormat, original.pbFormat);
        EXPECT_TRUE(copy == original);

        CMediaType assigned;
        assigned = copy;
        // Assigns the object to itself through the AM_MEDIA_TYPE overload. Freeing the old format
        // before copying would destroy the source; the count of 4 shows that no reference was lost
        // or doubled.
        assigned = static_cast<const AM_MEDIA_TYPE&>(assigned);
        EXPECT_EQ(unknown.count, 4u);
        EXPECT_TRUE(assigned == original);

        assigned.Reset();
        EXPECT_EQ(unknown.count, 3u);
        EXPECT_EQ(assigned.cbFormat, 0u);
        EXPECT_EQ(assigned.pbFormat, nullptr);
    }
    EXPECT_EQ(unknown.count, 1u);
}

TEST(MediaType, TaskMemoryCopyIsDeletedWithWhatItOwns) {
    CountedUnknown unknown;
    CMediaType type = TypeWithFormat(MEDIATYPE_Audio, FORMAT_WaveFormatEx, 7);
    type.pUnk = &unknown;
    unknown.AddRef();
    AM_MEDIA_TYPE* copy = CreateMediaType(&type);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(unknown.count, 3u);
    // The temporary takes a reference of its own and drops it at the end of the statement, so the
    // count is back at 3 before the delete.
    EXPECT_TRUE(CMediaType(*copy) == type);
    DeleteMediaType(copy);
    EXPECT_EQ(unknown.count, 2u);
    DeleteMediaType(nullptr);
}

TEST(MediaType, EqualityLooksAtTypesAndFormatBytes) {
    CMediaType base = TypeWithFormat(MEDIATYPE_Video, FORMAT_VideoInfo, 1);
    EXPECT_TRUE(base == TypeWithFormat(MEDIATYPE_Video, FORMAT_VideoInfo, 1));
    EXPECT_TRUE(base != TypeWithFormat(MEDIATYPE_Audio, FORMAT_VideoInfo, 1));
    EXPECT_TRUE(base != TypeWithFormat(MEDIATYPE_Video, FORMAT_WaveFormatEx, 1));
    EXPECT_TRUE(base != TypeWithFormat(MEDIATYPE_Video, FORMAT_VideoInfo, 9));
    EXPECT_TRUE(base != CMediaType());
}

TEST(MediaType, PartialTypesMatchWhatTheySpecify) {
    // GUID_NULL in a partial type matches anything. Once a format type is given, the format bytes
    // count as well: first byte 1 matches the full type and 9 does not.
    struct Case {
        GUID major, format;
        BYTE firstByte;
        bool partial, matches;
    } cases[] = {
        {GUID_NULL, GUID_NULL, 0, true, true},
        {MEDIATYPE_Video, GUID_NULL, 0, true, true},
        {MEDIATYPE_Audio, GUID_NULL, 0, true, false},
        {GUID_NULL, FORMAT_VideoInfo, 1, true, true},
        {GUID_NULL, FORMAT_VideoInfo, 9, true, false},
        {MEDIATYPE_Video, FORMAT_VideoInfo, 1, false, true},
    };
    CMediaType full = TypeWithFormat(MEDIATYPE_Video, FORMAT_VideoInfo, 1);
    for (const Case& c : cases) {
        CMediaType partial = IsEqualGUID(c.format, GUID_NULL)
                                 ? CMediaType()
                                 : TypeWithFormat(c.major, c.format, c.firstByte);
        partial.majortype = c.major;
        EXPECT_EQ(partial.IsPartiallySpecified(), c.partial);
        EXPECT_EQ(full.MatchesPartial(partial), c.matches);
    }
}

} // namespace
