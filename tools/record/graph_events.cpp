/*
 * Turns an event code into text by a linear search of a fixed table, with the number in
 * hexadecimal for codes the table lacks.
 */
#include "tools/record/graph_events.h"

#include "tools/record/text.h"

#include <windows.h>
#include <dshow.h>

namespace {

struct EventName {
    long code;
    const char* name;
};

// The # operator takes its argument unexpanded, so the name reads EC_COMPLETE while the code field
// gets the value. Passing the argument through a second macro first would turn the number into the
// text.
#define VXDUMP_EVENT(code)                                                                         \
    { code, #code }
constexpr EventName eventNames[] = {
    VXDUMP_EVENT(EC_COMPLETE),
    VXDUMP_EVENT(EC_USERABORT),
    VXDUMP_EVENT(EC_ERRORABORT),
    VXDUMP_EVENT(EC_TIME),
    VXDUMP_EVENT(EC_REPAINT),
    VXDUMP_EVENT(EC_STREAM_ERROR_STOPPED),
    VXDUMP_EVENT(EC_STREAM_ERROR_STILLPLAYING),
    VXDUMP_EVENT(EC_ERROR_STILLPLAYING),
    VXDUMP_EVENT(EC_SHUTTING_DOWN),
    VXDUMP_EVENT(EC_CLOCK_CHANGED),
    VXDUMP_EVENT(EC_PAUSED),
    VXDUMP_EVENT(EC_STARVATION),
    VXDUMP_EVENT(EC_STREAM_CONTROL_STOPPED),
    VXDUMP_EVENT(EC_STREAM_CONTROL_STARTED),
    VXDUMP_EVENT(EC_END_OF_SEGMENT),
    VXDUMP_EVENT(EC_SEGMENT_STARTED),
    VXDUMP_EVENT(EC_LENGTH_CHANGED),
    VXDUMP_EVENT(EC_ERRORABORTEX),
    VXDUMP_EVENT(EC_CLOCK_UNSET),
};
#undef VXDUMP_EVENT

} // namespace

std::string GraphEventName(long code) {
    for (const EventName& known : eventNames) {
        if (known.code == code) {
            return known.name;
        }
    }
    // The cast keeps the bits of a negative code.
    return "event " + Hex(std::uint32_t(code), 4);
}
