#include "dump/dump.h"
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
    EXPECT_EQ(dump.openMode.load(), 1);
    EXPECT_EQ(dump.bytesWritten.load(), 0);
    EXPECT_EQ(dump.runState.load(), 0);
    EXPECT_FALSE(dump.callbackMode.load());
    EXPECT_EQ(dump.sizeLimit.load(), 0);
    EXPECT_EQ(dump.fileHandle.load(), INVALID_HANDLE_VALUE);
    WCHAR name[MAX_PATH];
    EXPECT_FALSE(dump.fileName.CopyTo(name, MAX_PATH));
    EXPECT_FALSE(dump.WriterRunning());
    EXPECT_TRUE(dump.ring.IsUsable());
}

TEST(DumpState, RingWithoutItsMemoryFailsCreationAndIsNeverTouched) {
    HRESULT result = S_OK;
    std::unique_ptr<CDump> dump;
    {
        ScopedImportPatch refused(&importSlot_VirtualAlloc, RefuseMemory);
        dump = std::make_unique<CDump>(nullptr, &result);
    }
    EXPECT_EQ(result, E_OUTOFMEMORY);
    EXPECT_FALSE(dump->ring.IsUsable());

    EXPECT_EQ(dump->StartWriter(), S_OK);
    EXPECT_FALSE(dump->WriterRunning());
    const std::vector<BYTE> payload(4 << 20, 0x5A);
    EXPECT_EQ(dump->QueueData(payload.data(), int(payload.size())), S_OK);
    EXPECT_EQ(dump->StopWriter(), S_OK);
}

} // namespace
