/*
 * Draws the random steps, prints them and turns a sample's shape into bytes. RandomStep chooses an
 * operation, fills the fields it uses and draws afresh when the context makes the outcome depend
 * on timing. Every choice comes from the one generator passed in, so a seed replays the same steps
 * as long as the contexts match too. Adding, removing or reordering a draw changes all that
 * follows it, and old seeds then stand for other sequences.
 */
#include "tests/model/steps.h"

#include <cstdio>

// Depends on the shape alone, so equal shapes give equal bytes wherever they are built. The length
// must not be negative, as the cast would turn it into a huge size.
std::vector<BYTE> SampleBytes(const SampleShape& shape) {
    std::vector<BYTE> bytes(static_cast<size_t>(shape.length));
    // Unsigned arithmetic wraps by definition, so the sequence is well defined. Seed 0 starts at
    // 1, the first turn gives 1103527590, and shifting that right by 23 gives the first byte, 131.
    unsigned state = shape.seed * 2654435761u + 1;
    for (BYTE& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<BYTE>(state >> 23);
    }
    // Written over the finished pattern, so the bytes from the fifth on are the same with and
    // without the header.
    if (shape.sequenceHeader && bytes.size() >= 4) {
        bytes[0] = 0x00;
        bytes[1] = 0x00;
        bytes[2] = 0x01;
        bytes[3] = 0xB3;
    }
    return bytes;
}

namespace {

// Indexed by the number of an Op: keep the order and count of the enumeration, or steps print
// under wrong names.
const char* const opNames[] = {
    "SetFileName", "SetOpenMode", "SetSizeLimit", "SetErrorWindow", "SetFailureWindow",
    "SetCallback", "SetFramed",   "SetEndCodes",  "SetAnswer",      "GetBytesWritten",
    "GetCurFile",  "GraphPause",  "GraphRun",     "GraphStop",      "DirectRun",
    "Sample",      "NewSegment",  "EndOfStream",  "AppendData",     "CloseFile",
    "Recreate"};

// Indexed by the number of a NameChoice, in the same order.
const char* const nameNames[] = {"none",   "a.bin",     "b.bin",    "missing\\c.bin",
                                 "folder", "260 chars", "261 chars"};

// Both ends are included, and low must not exceed high.
int Between(std::mt19937_64& random, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
}

// With 30, draws 1 to 30 of 100 are true; 0 is never true and 100 always is.
bool Chance(std::mt19937_64& random, int percent) {
    return Between(random, 1, 100) <= percent;
}

// Picks a size band first, so that short lengths are not drowned by the wide range: 25 percent up
// to 64 with 0 included, 30 up to 65536, 30 up to 524288, 11 up to 2097152 and 4 up to 4194304. A
// band of 90 gives 524289 to 2097152.
int SampleLength(std::mt19937_64& random) {
    int band = Between(random, 1, 100);
    if (band <= 25) {
        return Between(random, 0, 64);
    }
    if (band <= 55) {
        return Between(random, 65, 65536);
    }
    if (band <= 85) {
        return Between(random, 65537, 524288);
    }
    if (band <= 96) {
        return Between(random, 524289, 2097152);
    }
    return Between(random, 2097153, 4194304);
}

SampleShape RandomSample(std::mt19937_64& random) {
    SampleShape shape;
    shape.length = SampleLength(random);
    shape.seed = static_cast<BYTE>(Between(random, 0, 255));
    shape.sequenceHeader = Chance(random, 30);
    shape.hasStart = Chance(random, 70);
    // A stop needs a start, so about 49 percent of samples have both. Without a start the second
    // draw is skipped.
    shape.hasStop = shape.hasStart && Chance(random, 70);
    // The long long factor makes the product 64-bit; the upper end, 20000000000, does not fit an
    // int. In units of 100 ns the range is -20 ms to 2000 s.
    shape.start = Between(random, -20000, 2000000000) * 10ll;
    // At most 100 ms after the start and never before it. Both times are filled in even when their
    // flags are false.
    shape.stop = shape.start + Between(random, 0, 1000000);
    shape.sync = Chance(random, 60);
    shape.pointerFails = Chance(random, 4);
    return shape;
}

} // namespace

std::string Step::Describe() const {
    std::string text = opNames[static_cast<int>(op)];
    char buffer[160];
    switch (op) {
    case Op::SetFileName:
        text += std::string(" ") + nameNames[static_cast<int>(name)];
        break;
    case Op::SetSizeLimit:
    case Op::SetErrorWindow:
    case Op::SetFailureWindow:
    case Op::SetCallback:
    case Op::AppendData:
        // One format serves five operations, so fields that an operation does not use appear with
        // their defaults.
        std::snprintf(buffer, sizeof buffer, " kind %d window %d value %ld limit %lld", kind,
                      window ? 1 : 0, static_cast<long>(value), limit);
        text += buffer;
        break;
    case Op::SetOpenMode:
    case Op::SetFramed:
    case Op::SetEndCodes:
    case Op::SetAnswer:
        text += " " + std::to_string(value);
        break;
    case Op::Sample:
        std::snprintf(buffer, sizeof buffer,
                      " length %d seed %d header %d start %d:%lld stop %d:%lld sync %d pointer "
                      "fails %d",
                      sample.length, sample.seed, sample.sequenceHeader, sample.hasStart,
                      sample.start, sample.hasStop, sample.stop, sample.sync, sample.pointerFails);
        text += buffer;
        break;
    default:
        break;
    }
    return text;
}

Step RandomStep(std::mt19937_64& random, const StepContext& context) {
    Step step;
    // Rejected picks leave before setting any field but op, so nothing of them stays in the step.
    // Samples are accepted in every context, which lets the loop end.
    for (;;) {
        // 40 percent are samples. The rest is spread over the 25 entries below, 2.4 percent each
        // before rejections, and an operation listed twice gets 4.8.
        int pick = Between(random, 0, 99);
        if (pick < 40) {
            step.op = Op::Sample;
            step.sample = RandomSample(random);
            return step;
        }
        static const Op others[] = {
            Op::SetFileName,    Op::SetFileName,      Op::SetOpenMode, Op::SetSizeLimit,
            Op::SetErrorWindow, Op::SetFailureWindow, Op::SetCallback, Op::SetCallback,
            Op::SetFramed,      Op::SetEndCodes,      Op::SetAnswer,   Op::GetBytesWritten,
            Op::GetCurFile,     Op::GraphPause,       Op::GraphRun,    Op::GraphRun,
            Op::GraphStop,      Op::GraphStop,        Op::DirectRun,   Op::NewSegment,
            Op::EndOfStream,    Op::AppendData,       Op::CloseFile,   Op::CloseFile,
            Op::Recreate};
        step.op = others[Between(random, 0, static_cast<int>(std::size(others)) - 1)];
        switch (step.op) {
        case Op::SetFileName:
            // A name given during a run moves the pause that follows: with a limit set, the
            // limit's notice would then depend on when the writer thread wrote.
            if (context.writerRunning && context.sizeLimitSet) {
                // Goes back to the first pick, so a sample may take the place of the refused
                // operation.
                continue;
            }
            // The second range includes the two plain files as well, which brings them to about 71
            // percent together.
            step.name = static_cast<NameChoice>(Chance(random, 60) ? Between(random, 1, 2)
                                                                   : Between(random, 0, 6));
            return step;
        case Op::SetOpenMode:
            step.value = Chance(random, 85) ? Between(random, 1, 2) : Between(random, 0, 3);
            return step;
        case Op::SetSizeLimit:
            if (context.writerRunning) {
                continue; // the writer thread reads it at a time of its own
            }
            step.window = Chance(random, 80);
            // This range and the one of SetFailureWindow do not overlap, so a message number tells
            // which setting it came from.
            step.value = WM_USER + Between(random, 100, 110);
            // Two samples of the greatest length together exceed even the highest limit.
            step.limit = Chance(random, 30) ? 0 : Between(random, 1, 6000000);
            return step;
        case Op::SetErrorWindow:
            step.window = Chance(random, 70);
            step.value = Between(random, -5, 5);
            return step;
        case Op::SetFailureWindow:
            step.window = Chance(random, 70);
            step.value = WM_USER + Between(random, 200, 210);
            return step;
        case Op::SetCallback:
            step.kind = Between(random, 0, 3);
            step.window = Chance(random, 60);
            step.value = Between(random, 1, 9);
            return step;
        case Op::SetFramed:
            step.value = Chance(random, 70) ? Between(random, 0, 1) : Between(random, -1, 3);
            return step;
        case Op::SetEndCodes:
            step.value = Chance(random, 70) ? Between(random, 0, 1) : Between(random, -1, 3);
            return step;
        case Op::SetAnswer:
            step.value = Chance(random, 70) ? 1 : Between(random, -1, 2);
            return step;
        case Op::DirectRun:
            if (!context.graphStopped) {
                continue;
            }
            return step;
        case Op::AppendData:
            step.value = Chance(random, 90) ? Between(random, 0, 300000) : Between(random, -3, 3);
            step.window = Chance(random, 5);
            // Follows the count but stops at 0, since SampleBytes cannot take a negative length:
            // -2 gives 0.
            step.sample.length = step.value > 0 ? step.value : 0;
            step.sample.seed = static_cast<BYTE>(Between(random, 0, 255));
            return step;
        // The remaining operations take no fields.
        default:
            return step;
        }
    }
}
