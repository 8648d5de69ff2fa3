#pragma once
// A dump object with recorded callbacks and samples from the runtime's allocator, for tests that
// call sample delivery directly, holding the receive lock as the input pin does.
#include "dump/dump.h"
#include "tests/support/dump_test_access.h"
#include "tests/delivery/callback_recorder.h"
#include "tests/delivery/runtime_samples.h"
#include "tools/common/com_scope.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using Bytes = std::vector<BYTE>;

// A payload that begins with an MPEG video sequence header, one that does not, and the end code.
inline const Bytes kHeaderPayload = {0x00, 0x00, 0x01, 0xB3, 0xAA};
inline const Bytes kPlainPayload = {0x11, 0x22, 0x33, 0x44};
inline const Bytes kEndCodeBytes = {0x00, 0x00, 0x01, 0xB7};

inline PushSample Payload(std::vector<BYTE> bytes, bool sync = false) {
    PushSample sample;
    sample.bytes = std::move(bytes);
    sample.sync = sync;
    return sample;
}

class DeliveryFixture {
protected:
    DeliveryFixture() {
        EXPECT_EQ(com.Result(), S_OK);
        EXPECT_EQ(created, S_OK);
        EXPECT_TRUE(samples.Ready());
    }

    // Delivers one sample as the pin would; *payload receives the sample's own buffer.
    HRESULT Deliver(const PushSample& description, REFERENCE_TIME time = 0,
                    const BYTE** payload = nullptr) {
        Microsoft::WRL::ComPtr<IMediaSample> sample = samples.Make(description);
        BYTE* data = nullptr;
        if (!sample || FAILED(sample->GetPointer(&data))) {
            ADD_FAILURE() << "no sample from the allocator";
            return E_UNEXPECTED;
        }
        if (payload != nullptr) {
            *payload = data;
        }
        CAutoLock lock(&*dump.ReceiveLock());
        return dump.DeliverSample(sample.Get(), data, time, description.sync ? TRUE : FALSE);
    }

    ComScope com;
    HRESULT created = S_OK;
    CDump dump{nullptr, &created};
    RuntimeSamples samples{65536};
    CallbackRecorder recorder;
};
