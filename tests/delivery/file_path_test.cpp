/*
 * Checks what reaches the output file when end codes are on, depending on whether a writer runs, a
 * callback takes the payloads or a write has failed. Each case sets up the dump, delivers three
 * payloads, runs the writer once more, closes the file and compares its contents. Payloads and end
 * codes are treated separately: an end code can reach the file when the payloads around it do not.
 */
#include "tests/delivery/delivery_fixture.h"
#include "tests/support/dump_test_access.h"
#include "tests/support/scratch.h"

#include <optional>
#include <ostream>

namespace {

enum class Destination { File, Timed, Buffer };

struct FilePathCase {
    const char* label;
    bool openFile;
    bool writerDuringDelivery;
    bool writeFailed;
    Destination destination;
    // An empty Bytes means that the file exists but holds nothing, which differs from no file at
    // all.
    std::optional<Bytes> file; // none: no file is made
};

void PrintTo(const FilePathCase& c, std::ostream* out) {
    *out << c.label;
}

Bytes Concatenation(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

class FilePath : public DeliveryFixture, public testing::TestWithParam<FilePathCase> {};

// In end-code mode, two sequence headers around a plain payload; a writer started after the
// delivery shows whether anything was left in the ring for it.
TEST_P(FilePath, QueuesEndCodesWheneverAWriterRuns) {
    const FilePathCase& c = GetParam();
    ScratchFolder scratch;
    const std::wstring path = scratch.File(L"out.bin");
    if (c.openFile) {
        ASSERT_EQ(CDumpTestAccess::FileName(dump).Set(path.c_str()), S_OK);
        // Opens the file without starting a writer, so that a case can deliver samples while none
        // runs.
        ASSERT_EQ(OpenFileOnly(dump), S_OK);
    }
    if (c.writerDuringDelivery) {
        ASSERT_EQ(StartWriter(dump), S_OK);
        ASSERT_TRUE(dump.Output().Running());
    }
    // With this set, delivery still returns S_OK but drops the payloads; the end code is queued
    // all the same.
    CDumpTestAccess::WriteFailed(dump).store(c.writeFailed);
    if (c.destination == Destination::Timed) {
        recorder.Install(dump, {Target::Timed});
    } else if (c.destination == Destination::Buffer) {
        recorder.Install(dump, {Target::Buffer});
    }
    CDumpTestAccess::MpegEndCodes(dump).store(1);

    for (const Bytes& payload : {kHeaderPayload, kPlainPayload, kHeaderPayload}) {
        EXPECT_EQ(Deliver(Payload(payload)), S_OK);
    }
    if (c.destination != Destination::File) {
        // A callback gets the last payload whether or not the end code went to the file.
        EXPECT_EQ(recorder.Calls().back().bytes, kHeaderPayload);
    }
    // The start must succeed when a writer already runs and when no file is open. The writer is
    // stopped before the file is closed, and the file is closed before it is read.
    ASSERT_EQ(StartWriter(dump), S_OK);
    StopWriter(dump);
    ASSERT_EQ(dump.CloseFile(), S_OK);

    if (c.file) {
        EXPECT_EQ(ReadFileBytes(path), *c.file);
    } else {
        EXPECT_FALSE(FileExists(path));
    }
}

// The first case writes 5 + 4 + 4 + 5 = 18 bytes. With a timed callback only the 4 bytes of the
// end code reach the file; a buffer callback takes the end code as well and leaves the file empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilePath,
    testing::Values(
        FilePathCase{"payloads and end code in order", true, true, false, Destination::File,
                     Concatenation({kHeaderPayload, kPlainPayload, kEndCodeBytes, kHeaderPayload})},
        FilePathCase{"end code while a timed callback takes the payloads", true, true, false,
                     Destination::Timed, kEndCodeBytes},
        FilePathCase{"end code while write failures drop the payloads", true, true, true,
                     Destination::File, kEndCodeBytes},
        FilePathCase{"buffer callback takes the end code", true, true, false, Destination::Buffer,
                     Bytes{}},
        FilePathCase{"nothing kept without a writer", true, false, false, Destination::File,
                     Bytes{}},
        FilePathCase{"no end code kept without a writer", true, false, false, Destination::Timed,
                     Bytes{}},
        FilePathCase{"file closed", false, false, false, Destination::File, std::nullopt}));

} // namespace
