/*
 * Wraps the runtime's memory allocator for tests. The constructor sizes and commits it, Make
 * copies a described payload into one of its buffers, and the destructor decommits it; a failure
 * in the constructor leaves ready false, so Make returns null.
 */
#include "tests/delivery/runtime_samples.h"

#include <cstring>

RuntimeSamples::RuntimeSamples(long bufferSize) {
    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&allocator)))) {
        return;
    }
    // Four buffers aligned to 16 bytes, with no prefix. While all of them are held by samples,
    // GetBuffer in Make waits for one to be released.
    ALLOCATOR_PROPERTIES request{4, bufferSize, 16, 0};
    ALLOCATOR_PROPERTIES actual{};
    ready = SUCCEEDED(allocator->SetProperties(&request, &actual)) &&
            actual.cbBuffer >= bufferSize && SUCCEEDED(allocator->Commit());
}

RuntimeSamples::~RuntimeSamples() {
    if (allocator) {
        allocator->Decommit();
    }
}

Microsoft::WRL::ComPtr<IMediaSample> RuntimeSamples::Make(const PushSample& description) {
    Microsoft::WRL::ComPtr<IMediaSample> sample;
    BYTE* buffer = nullptr;
    const long length = static_cast<long>(description.bytes.size());
    if (!ready || FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, 0)) ||
        FAILED(sample->GetPointer(&buffer)) || length > sample->GetSize()) {
        return nullptr;
    }
    if (length > 0) {
        std::memcpy(buffer, description.bytes.data(), description.bytes.size());
    }
    // SetTime wants pointers to non-const times, so the const description is copied first.
    REFERENCE_TIME start = description.start;
    REFERENCE_TIME stop = description.stop;
    if (FAILED(sample->SetActualDataLength(length)) ||
        FAILED(sample->SetTime(description.hasStart ? &start : nullptr,
                               description.hasStop ? &stop : nullptr)) ||
        FAILED(sample->SetSyncPoint(description.sync))) {
        return nullptr;
    }
    return sample;
}
