// The pin allocator's samples against the results IMediaSample and IMediaSample2 document, the
// fields SetProperties takes, and what a sample forgets when it goes back to its allocator.
#include "baseclasses/mem_allocator.h"

#include <gtest/gtest.h>
#include <uuids.h>
#include <vfwmsgs.h>
#include <wrl/client.h>

#include <cstddef>

using Microsoft::WRL::ComPtr;

namespace {

// The length tests go one byte past this size and the refusal tests one byte short of it.
constexpr long kSize = 256;

// Every test starts with a fresh allocator that owns a single buffer, already taken as the sample.
// The sample is declared after the allocator, so it is released first when the fixture goes.
class MediaSampleTest : public testing::Test {
protected:
    void SetUp() override {
        HRESULT hr = S_OK;
        auto* own = new CMemAllocator(TEXT("test allocator"), nullptr, &hr);
        // The query gives the fixture its counted reference; from here on the ComPtr keeps the
        // allocator alive.
        ASSERT_EQ(own->NonDelegatingQueryInterface(IID_PPV_ARGS(&allocator)), S_OK);
        // One buffer of kSize bytes, alignment 1, no prefix. The order of calls matters: the
        // properties are fixed before Commit, and GetBuffer hands out buffers only while the
        // allocator is committed.
        ALLOCATOR_PROPERTIES request{1, kSize, 1, 0}, actual{};
        ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    }

    // Gives the sample back and takes it again: the allocator has this one buffer.
    void Recycle() {
        // A bare address without a reference, kept only for the comparison below. A ComPtr here
        // would hold the sample back from the allocator.
        IMediaSample* const before = sample.Get();
        sample.Reset();
        // With AM_GBF_NOWAIT a sample that is still referenced elsewhere makes this call fail at
        // once, where a waiting call would hang the test.
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
        ASSERT_EQ(sample.Get(), before);
    }

    ComPtr<IMemAllocator> allocator;
    ComPtr<IMediaSample> sample;
};

TEST_F(MediaSampleTest, TimesAnswerAsDocumented) {
    REFERENCE_TIME start = 10, stop = 20;
    // Both outputs start at -1, so a row that expects -1 says that GetTime left them untouched. A
    // start without a stop is answered with a stop one unit later, 10 and 11, and a stop without a
    // start counts as no time at all. Since the rows share one sample, "none" also shows that two
    // nulls clear the time set before it.
    const struct {
        const char* what;
        REFERENCE_TIME *start, *stop;
        HRESULT result;
        REFERENCE_TIME gotStart, gotStop;
    } cases[] = {
        {"both", &start, &stop, S_OK, 10, 20},
        {"start only", &start, nullptr, VFW_S_NO_STOP_TIME, 10, 11},
        {"none", nullptr, nullptr, VFW_E_SAMPLE_TIME_NOT_SET, -1, -1},
        {"stop only", nullptr, &stop, VFW_E_SAMPLE_TIME_NOT_SET, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sample->SetTime(c.start, c.stop), S_OK);
        REFERENCE_TIME gotStart = -1, gotStop = -1;
        EXPECT_EQ(sample->GetTime(&gotStart, &gotStop), c.result);
        EXPECT_EQ(gotStart, c.gotStart);
        EXPECT_EQ(gotStop, c.gotStop);
    }
    // The last row left the sample without a time, so this also shows that the null pointer is
    // reported ahead of the missing time.
    EXPECT_EQ(sample->GetTime(nullptr, &stop), E_POINTER);
}

TEST_F(MediaSampleTest, MediaTimesNeedBothEnds) {
    LONGLONG start = 5, stop = 9, gotStart = -1, gotStop = -1;
    EXPECT_EQ(sample->GetMediaTime(&gotStart, &gotStop), VFW_E_MEDIA_TIME_NOT_SET);
    // A single end is refused and nothing of it is kept, as the next read shows. SetTime differs
    // here: it takes a start alone.
    EXPECT_EQ(sample->SetMediaTime(&start, nullptr), E_POINTER);
    EXPECT_EQ(sample->GetMediaTime(&gotStart, &gotStop), VFW_E_MEDIA_TIME_NOT_SET);
    ASSERT_EQ(sample->SetMediaTime(&start, &stop), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&gotStart, &gotStop), S_OK);
    EXPECT_EQ(gotStart, 5);
    EXPECT_EQ(gotStop, 9);
    // Two nulls are the valid way to remove the media times, unlike one null.
    ASSERT_EQ(sample->SetMediaTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&gotStart, &gotStop), VFW_E_MEDIA_TIME_NOT_SET);
}

TEST_F(MediaSampleTest, FlagsAnswerOkOrFalse) {
    // Each row pairs a setter with its getter as member pointers. They carry STDMETHODCALLTYPE
    // because the calling convention is part of a COM method's type on 32-bit x86.
    const struct {
        const char* what;
        HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL);
        HRESULT (STDMETHODCALLTYPE IMediaSample::*is)();
    } flags[] = {
        {"sync point", &IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint},
        {"preroll", &IMediaSample::SetPreroll, &IMediaSample::IsPreroll},
        {"discontinuity", &IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity},
    };
    for (const auto& flag : flags) {
        SCOPED_TRACE(flag.what);
        IMediaSample* s = sample.Get();
        // S_FALSE is a success code too, so the answers are compared exactly; SUCCEEDED could not
        // tell a set flag from a cleared one.
        EXPECT_EQ((s->*flag.is)(), S_FALSE);
        EXPECT_EQ((s->*flag.set)(TRUE), S_OK);
        EXPECT_EQ((s->*flag.is)(), S_OK);
        EXPECT_EQ((s->*flag.set)(FALSE), S_OK);
        EXPECT_EQ((s->*flag.is)(), S_FALSE);
    }
}

TEST_F(MediaSampleTest, DataLengthStaysWithinTheBuffer) {
    EXPECT_EQ(sample->GetSize(), kSize);
    // A sample that has never been given a length reports its whole buffer as data.
    EXPECT_EQ(sample->GetActualDataLength(), kSize);
    // Lengths from 0 to 256 are valid; 257 and -1 are not. The refused rows come after 17 on
    // purpose: reading 17 back at the end shows that a refused length leaves the last accepted one
    // in place.
    const struct {
        long length;
        HRESULT result;
    } cases[] = {{0, S_OK},
                 {kSize, S_OK},
                 {17, S_OK},
                 {kSize + 1, VFW_E_BUFFER_OVERFLOW},
                 {-1, VFW_E_BUFFER_OVERFLOW}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(sample->SetActualDataLength(c.length), c.result);
    }
    EXPECT_EQ(sample->GetActualDataLength(), 17);
    BYTE* data = nullptr;
    EXPECT_EQ(sample->GetPointer(nullptr), E_POINTER);
    EXPECT_EQ(sample->GetPointer(&data), S_OK);
    EXPECT_NE(data, nullptr);
}

TEST_F(MediaSampleTest, MediaTypeIsACopyUntilRemoved) {
    // Starts as a non-null value that is never dereferenced, so that the null seen below must have
    // been written by GetMediaType.
    AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(sample->GetMediaType(nullptr), E_POINTER);
    EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
    EXPECT_EQ(got, nullptr);

    // Three bytes are no real wave format. The sample only has to copy the block, not interpret
    // it.
    BYTE format[3] = {1, 2, 3};
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.formattype = FORMAT_WaveFormatEx;
    type.cbFormat = sizeof format;
    type.pbFormat = format;
    ASSERT_EQ(sample->SetMediaType(&type), S_OK);
    ASSERT_EQ(sample->GetMediaType(&got), S_OK);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->majortype, MEDIATYPE_Audio);
    ASSERT_EQ(got->cbFormat, 3u);
    // A different address with the same bytes shows that the format block was copied, and not just
    // the structure pointing to it.
    EXPECT_NE(got->pbFormat, format);
    EXPECT_EQ(got->pbFormat[2], 3);
    // The caller owns both blocks. The format goes first, because its address is stored in the
    // structure; pUnk was null, so there is no reference to release.
    CoTaskMemFree(got->pbFormat);
    CoTaskMemFree(got);

    ASSERT_EQ(sample->SetMediaType(nullptr), S_OK);
    EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
}

// Values set through IMediaSample are read through IMediaSample2 and the other way round, which
// shows that both interfaces work on the same state.
TEST_F(MediaSampleTest, AnswersTheSecondSampleInterface) {
    ComPtr<IMediaSample2> second;
    ASSERT_EQ(sample.As(&second), S_OK);
    REFERENCE_TIME start = 100, stop = 200;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    sample->SetActualDataLength(40);

    AM_SAMPLE2_PROPERTIES got{};
    EXPECT_EQ(second->GetProperties(sizeof got, nullptr), E_POINTER);
    ASSERT_EQ(second->GetProperties(sizeof got, reinterpret_cast<BYTE*>(&got)), S_OK);
    EXPECT_EQ(got.cbData, sizeof got);
    // SetSyncPoint accounts for the splice point flag, and SetTime with both ends for the two time
    // flags.
    EXPECT_EQ(got.dwSampleFlags,
              DWORD(AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID));
    EXPECT_EQ(got.lActual, 40);
    EXPECT_EQ(got.tStart, 100);
    EXPECT_EQ(got.tStop, 200);
    EXPECT_EQ(got.cbBuffer, kSize);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    EXPECT_EQ(got.pbBuffer, data);

    // Only as many bytes as asked for are written.
    AM_SAMPLE2_PROPERTIES partial{};
    // The marker -9 sits in the first field beyond the requested bytes. GetProperties may fill
    // everything up to the offset of lActual, and cbData then reports that shorter length.
    partial.lActual = -9;
    const DWORD head = offsetof(AM_SAMPLE2_PROPERTIES, lActual);
    ASSERT_EQ(second->GetProperties(head, reinterpret_cast<BYTE*>(&partial)), S_OK);
    EXPECT_EQ(partial.cbData, head);
    EXPECT_EQ(partial.lActual, -9);

    // Starting from the block just read keeps the sample's own buffer and size in it, which
    // SetProperties insists on when they are not zero.
    AM_SAMPLE2_PROPERTIES wanted = got;
    // The flags replace the old set as a whole, so the sync point goes because it is not listed.
    // Without AM_SAMPLE_STOPVALID the 200 still in tStop is ignored, and GetTime answers that
    // there is no stop time.
    wanted.dwSampleFlags = AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TIMEVALID;
    wanted.lActual = 12;
    wanted.tStart = 7;
    ASSERT_EQ(second->SetProperties(sizeof wanted, reinterpret_cast<BYTE*>(&wanted)), S_OK);
    EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->GetActualDataLength(), 12);
    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(start, 7);

    // Each change spoils one field of a block that was accepted a moment ago, so the result can be
    // put down to that field.
    const struct {
        const char* what;
        void (*change)(AM_SAMPLE2_PROPERTIES&);
        HRESULT result;
    } refused[] = {
        {"another buffer", [](AM_SAMPLE2_PROPERTIES& p) { ++p.pbBuffer; }, E_INVALIDARG},
        {"another size", [](AM_SAMPLE2_PROPERTIES& p) { --p.cbBuffer; }, E_INVALIDARG},
        {"too long", [](AM_SAMPLE2_PROPERTIES& p) { p.lActual = kSize + 1; },
         VFW_E_BUFFER_OVERFLOW},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        AM_SAMPLE2_PROPERTIES bad = wanted;
        c.change(bad);
        EXPECT_EQ(second->SetProperties(sizeof bad, reinterpret_cast<BYTE*>(&bad)), c.result);
        EXPECT_EQ(sample->GetActualDataLength(), 12);
    }
}

// Upstream filters commonly fill a zeroed structure of full size. A zero buffer or size leaves
// the sample's own as it is; only another buffer or size than the sample's is refused, and then
// nothing is taken. A block shorter than the structure carries only the fields it reaches.
TEST_F(MediaSampleTest, SetPropertiesLeavesAZeroBufferOrSizeAlone) {
    enum Value { Zero, Own, Other };
    // The length column decides which fields count. A block that ends at pbBuffer carries neither
    // buffer nor size, and one that ends at cbBuffer carries the buffer only. Flags, length and
    // times lie before both, so they are still taken from the short blocks.
    const struct {
        const char* what;
        Value buffer, size;
        DWORD length;
        HRESULT result;
    } cases[] = {
        {"zero buffer and size", Zero, Zero, sizeof(AM_SAMPLE2_PROPERTIES), S_OK},
        {"zero buffer, own size", Zero, Own, sizeof(AM_SAMPLE2_PROPERTIES), S_OK},
        {"own buffer, zero size", Own, Zero, sizeof(AM_SAMPLE2_PROPERTIES), S_OK},
        {"own buffer and size", Own, Own, sizeof(AM_SAMPLE2_PROPERTIES), S_OK},
        {"another buffer, zero size", Other, Zero, sizeof(AM_SAMPLE2_PROPERTIES), E_INVALIDARG},
        {"zero buffer, another size", Zero, Other, sizeof(AM_SAMPLE2_PROPERTIES), E_INVALIDARG},
        {"other values beyond a block that ends before the buffer", Other, Other,
         offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), S_OK},
        {"another buffer in a block that ends before the size", Other, Zero,
         offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer), E_INVALIDARG},
        {"another size beyond a block that ends before it", Zero, Other,
         offsetof(AM_SAMPLE2_PROPERTIES, cbBuffer), S_OK},
    };
    ComPtr<IMediaSample2> second;
    ASSERT_EQ(sample.As(&second), S_OK);
    BYTE* data = nullptr;
    ASSERT_EQ(sample->GetPointer(&data), S_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the sample into a state that differs from the given block in length, times and sync
        // point. Without this, values taken in an earlier row could pass for the result of this
        // one.
        ASSERT_EQ(sample->SetActualDataLength(33), S_OK);
        ASSERT_EQ(sample->SetTime(nullptr, nullptr), S_OK);
        ASSERT_EQ(sample->SetSyncPoint(FALSE), S_OK);

        AM_SAMPLE2_PROPERTIES given{};
        given.cbData = c.length;
        given.dwSampleFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
        given.lActual = 12;
        given.tStart = 7;
        given.tStop = 9;
        // The foreign values miss by one only: the address one byte further on, and 255 in place
        // of 256.
        given.pbBuffer = c.buffer == Zero ? nullptr : c.buffer == Own ? data : data + 1;
        given.cbBuffer = c.size == Zero ? 0 : c.size == Own ? kSize : kSize - 1;
        EXPECT_EQ(second->SetProperties(c.length, reinterpret_cast<BYTE*>(&given)), c.result);

        // A refused block must leave all of the earlier state, 33 bytes, no time and no sync
        // point. Finding some of the new values would mean that fields were stored before the
        // buffer and size were checked.
        const bool taken = c.result == S_OK;
        REFERENCE_TIME start = -1, stop = -1;
        EXPECT_EQ(sample->GetActualDataLength(), taken ? 12 : 33);
        EXPECT_EQ(sample->GetTime(&start, &stop), taken ? S_OK : VFW_E_SAMPLE_TIME_NOT_SET);
        EXPECT_EQ(sample->IsSyncPoint(), taken ? S_OK : S_FALSE);
        AM_SAMPLE2_PROPERTIES got{};
        ASSERT_EQ(second->GetProperties(sizeof got, reinterpret_cast<BYTE*>(&got)), S_OK);
        // Holds for accepted rows as well: a zero in the block must not overwrite the sample's own
        // buffer or size.
        EXPECT_EQ(got.pbBuffer, data);
        EXPECT_EQ(got.cbBuffer, kSize);
    }
}

TEST_F(MediaSampleTest, ReturnToTheAllocatorClearsAllButTheLength) {
    REFERENCE_TIME start = 1, stop = 2;
    LONGLONG mediaStart = 3, mediaStop = 4;
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Stream;
    // Everything is set to something other than its cleared state, and the length to something
    // other than the full 256, so that each check after Recycle can tell kept from cleared.
    sample->SetTime(&start, &stop);
    sample->SetMediaTime(&mediaStart, &mediaStop);
    sample->SetSyncPoint(TRUE);
    sample->SetPreroll(TRUE);
    sample->SetDiscontinuity(TRUE);
    sample->SetMediaType(&type);
    sample->SetActualDataLength(33);
    Recycle();

    EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaStop), VFW_E_MEDIA_TIME_NOT_SET);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->IsPreroll(), S_FALSE);
    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
    AM_MEDIA_TYPE* got = nullptr;
    EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
    // The length is neither cleared nor put back to the buffer size, so whoever takes a recycled
    // buffer has to set it.
    EXPECT_EQ(sample->GetActualDataLength(), 33);
}

TEST_F(MediaSampleTest, AnswersItsInterfacesOnly) {
    ComPtr<IUnknown> unknown;
    ComPtr<IMemAllocator> notASample;
    EXPECT_EQ(sample.As(&unknown), S_OK);
    // The sample does not pass on queries for the interface of the allocator it came from.
    EXPECT_EQ(sample.As(&notASample), E_NOINTERFACE);
    EXPECT_EQ(sample->QueryInterface(IID_IMediaSample, nullptr), E_POINTER);
}

} // namespace
