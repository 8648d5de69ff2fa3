#include "tools/common/module_imports.h"

// Walks the module's import descriptors: the lookup table names each function, the address table
// beside it holds the entry the module's code calls through.
std::vector<ModuleImport> ModuleImports(HMODULE module) {
    std::vector<ModuleImport> imports;
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return imports;
    }
    for (auto* descriptor =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (descriptor->OriginalFirstThunk == 0) {
            continue;
        }
        const char* dll = reinterpret_cast<const char*>(base + descriptor->Name);
        auto* names =
            reinterpret_cast<const IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            imports.push_back({dll, reinterpret_cast<const char*>(byName->Name),
                               reinterpret_cast<void**>(&slots->u1.Function)});
        }
    }
    return imports;
}

void StoreImport(void** slot, void* function) {
    DWORD protection = 0;
    VirtualProtect(slot, sizeof function, PAGE_READWRITE, &protection);
    *static_cast<void* volatile*>(slot) = function;
    VirtualProtect(slot, sizeof function, protection, &protection);
}
