#pragma once

#include "tools/common/module_imports.h"

#include <windows.h>

#include <string>
#include <type_traits>
#include <vector>

// Declares importSlot_<name>, the program's import table entry for a system function, through
// which the code under test calls it: `__imp_<name>`, or on 32-bit, where a __stdcall name is
// decorated with the bytes of its arguments, `__imp__<name>@<bytes>` (a wrong count does not link).
#if defined(__i386__)
#define VXDUMP_IMPORT_SLOT(name, argumentBytes)                                                    \
    extern "C" decltype(&name) importSlot_##name __asm__("__imp__" #name "@" #argumentBytes)
#else
#define VXDUMP_IMPORT_SLOT(name, argumentBytes)                                                    \
    extern "C" decltype(&name) importSlot_##name __asm__("__imp_" #name)
#endif

// A function of the system's calling convention (WINAPI) that calls a captureless lambda: on
// 32-bit a lambda converts only to a function pointer of the default convention.
template <typename Lambda, typename Signature = decltype(&Lambda::operator())>
struct SystemConventionThunk;
template <typename Lambda, typename Result, typename... Arguments>
struct SystemConventionThunk<Lambda, Result (Lambda::*)(Arguments...) const> {
    static Result WINAPI Call(Arguments... arguments) { return Lambda{}(arguments...); }
};

// Replaces one function that this test program, or a module it loaded, imports, for the extent of
// a scope: for the faults that the platform cannot be made to produce. `slot` is the function's
// import table entry (VXDUMP_IMPORT_SLOT, or a ModuleImport's slot); the replacement is a function
// or a captureless lambda.
template <typename Function> class ScopedImportPatch {
public:
    ScopedImportPatch(Function* slot, std::type_identity_t<Function> replacement)
        : slot(slot), original(*slot) {
        Store(replacement);
    }
    template <typename Lambda>
    requires(!std::is_convertible_v<Lambda, Function>) ScopedImportPatch(Function* slot, Lambda)
        : ScopedImportPatch(slot, &SystemConventionThunk<Lambda>::Call) {}
    ~ScopedImportPatch() { Store(original); }
    ScopedImportPatch(const ScopedImportPatch&) = delete;
    ScopedImportPatch& operator=(const ScopedImportPatch&) = delete;

    Function Original() const { return original; }

private:
    void Store(Function function) {
        StoreImport(reinterpret_cast<void**>(slot), reinterpret_cast<void*>(function));
    }

    Function* const slot;
    const Function original;
};
