#pragma once
// Lock-order failures that a test observes: while a CatchLockOrderFailures lives, a failure
// throws LockOrderFailure instead of ending the process, which abandons the lock or the call that
// failed.
#include "baseclasses/lock_order.h"

#include <functional>
#include <optional>
#include <string>

struct LockOrderFailure {
    std::string message;
};

class CatchLockOrderFailures {
public:
    CatchLockOrderFailures() : previous(SetLockOrderFailureHandler(Throw)) {}
    ~CatchLockOrderFailures() { SetLockOrderFailureHandler(previous); }
    CatchLockOrderFailures(const CatchLockOrderFailures&) = delete;
    CatchLockOrderFailures& operator=(const CatchLockOrderFailures&) = delete;

private:
    static void Throw(const char* message) { throw LockOrderFailure{message}; }

    const LockOrderFailureHandler previous;
};

// The message of the failure that `steps` met, none when they passed.
inline std::optional<std::string> LockOrderFailureOf(const std::function<void()>& steps) {
    try {
        steps();
    } catch (const LockOrderFailure& failure) {
        return failure.message;
    }
    return std::nullopt;
}
