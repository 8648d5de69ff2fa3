#pragma once
// Media samples from the runtime's own memory allocator, filled as a PushSample describes, for
// tests that hand samples to the dump object without a graph.
#include "tools/common/push_source.h"

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

class RuntimeSamples {
public:
    // Commits an allocator of a few buffers of bufferSize bytes; Ready() tells whether it worked.
    explicit RuntimeSamples(long bufferSize);
    ~RuntimeSamples();
    RuntimeSamples(const RuntimeSamples&) = delete;
    RuntimeSamples& operator=(const RuntimeSamples&) = delete;

    bool Ready() const { return ready; }
    // A sample holding the bytes, its times and sync-point flag set as described; null on failure.
    Microsoft::WRL::ComPtr<IMediaSample> Make(const PushSample& description);

private:
    Microsoft::WRL::ComPtr<IMemAllocator> allocator;
    bool ready = false;
};
