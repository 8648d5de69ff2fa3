#pragma once
// A loaded module's import table, for the programs that count or fail the calls a module makes
// (the benchmark's allocation count, the tests' failure injection).
#include <windows.h>

#include <string>
#include <vector>

// One entry of a loaded module's import table: the function's name, the DLL it comes from, and the
// entry that the module's code calls through.
struct ModuleImport {
    std::string dll;
    std::string function;
    void** slot;
};

// Every function that a loaded module (a DLL, or this program) imports by name.
std::vector<ModuleImport> ModuleImports(HMODULE module);

// Points an import table entry at `function`.
void StoreImport(void** slot, void* function);
