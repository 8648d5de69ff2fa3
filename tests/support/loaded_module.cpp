/*
 * Loads a COM server by path and looks up two of its exports for direct calls; FileBesideProgram
 * builds such a path from the running program's folder.
 */
#include "tests/support/loaded_module.h"

namespace {

// A missing export leaves the pointer null.
template <class Function> void FindExport(HMODULE module, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

std::wstring FileBesideProgram(const wchar_t* name) {
    wchar_t program[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring path(program, length);
    // The + 1 keeps the backslash.
    return path.substr(0, path.find_last_of(L'\\') + 1) + name;
}

LoadedModule LoadModule(const std::wstring& path) {
    LoadedModule loaded;
    loaded.module = LoadLibraryW(path.c_str());
    if (loaded.module) {
        FindExport(loaded.module, "DllGetClassObject", &loaded.getClassObject);
        FindExport(loaded.module, "DllCanUnloadNow", &loaded.canUnloadNow);
    }
    return loaded;
}
