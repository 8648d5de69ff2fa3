#include "dump/dump.h"
#include "tests/support/dump_test_access.h"
#include "tests/output/import_patch.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

VXDUMP_IMPORT_SLOT(VirtualAlloc, 16);

namespace {

LPVOID WINAPI RefuseMemory(LPVOID, SIZE_T, DWORD, DWORD) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

TEST(DumpState, NewObjectIsInNewModeWithNoFileNamedAndNothingWritten) {
    HRESULT result = S_OK;
    CDump dump(nullptr, &result);

    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(CDumpTestAccess::Settings(dump).openMode.load(), 1);
    EXPECT_EQ(dump.Output().BytesWritten(), 0);
    EXPECT_EQ(CDumpTestAccess::Stream(dump).runState.load(), 0);
    EXPECT_FALSE(CDumpTestAccess::Callbacks(dump).mode.load());
    EXPECT_EQ(CDumpTestAccess::Settings(dump).sizeLimit.load(), 0);
    EXPECT_EQ(CDumpTestAccess::File(dump).load(), INVALID_HANDLE_VALUE);
    WCHAR name[MAX_PATH];
    EXPECT_FALSE(CDumpTestAccess::FileName(dump).CopyTo(name, MAX_PATH));
    EXPECT_FALSE(dump.Output().Running());
    EXPECT_TRUE(CDumpTestAccess::Ring(dump).IsUsable());
    EXPECT_FALSE(CDumpTestAccess::Ring(dump).IsCommitted()) << "committed by the first file run";
}

TEST(DumpState, RingWithoutItsMemoryFailsCreationAndIsNeverTouched) {
    HRESULT result = S_OK;
    std::unique_ptr<CDump> dump;
    {
        // The refusal covers only the construction; the object outlives this block and is used
        // afterwards.
        ScopedImportPatch refused(&importSlot_VirtualAlloc, RefuseMemory);
        dump = std::make_unique<CDump>(nullptr, &result);
    }
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_FALSE(CDumpTestAccess::Ring(*dump).IsUsable());

    // Starting still reports S_OK without the ring, so Running() is what tells that no writer is
    // at work.
    EXPECT_EQ(StartWriter(*dump), S_OK);
    EXPECT_FALSE(dump->Output().Running());
    // 4 << 20 is 4,194,304 bytes. Queueing them must return without a write to the ring that was
    // never allocated.
    const std::vector<BYTE> payload(4 << 20, 0x5A);
    dump->Output().Queue(payload.data(), int(payload.size()));
    StopWriter(*dump);
}

} // namespace
