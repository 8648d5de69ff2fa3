#pragma once

#include <windows.h>

#include <type_traits>

// Replaces one function that this test program imports, for the extent of a
// scope: for the faults that the platform cannot be made to produce. `slot` is
// the program's import table entry for the function, `__imp_<name>`, through
// which the code under test calls it.
template <typename Function> class ScopedImportPatch {
public:
    ScopedImportPatch(Function* slot, std::type_identity_t<Function> replacement)
        : slot(slot), original(*slot) {
        Store(replacement);
    }
    ~ScopedImportPatch() { Store(original); }
    ScopedImportPatch(const ScopedImportPatch&) = delete;
    ScopedImportPatch& operator=(const ScopedImportPatch&) = delete;

    Function Original() const { return original; }

private:
    void Store(Function function) {
        DWORD protection = 0;
        VirtualProtect(slot, sizeof function, PAGE_READWRITE, &protection);
        *static_cast<Function volatile*>(slot) = function;
        VirtualProtect(slot, sizeof function, protection, &protection);
    }

    Function* const slot;
    const Function original;
};
