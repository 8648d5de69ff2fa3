#pragma once
// Counts the memory allocations that one loaded module asks for through its imports: the module's
// import table entries of the allocation functions are pointed at counting versions for the life
// of the counter. One counter at a time.
#include <windows.h>

class AllocationCounter {
public:
    explicit AllocationCounter(HMODULE module);
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    // How many import entries were redirected; 0 means the count sees nothing.
    int Redirected() const { return redirected; }
    // Allocations made since the counter was set up.
    static LONGLONG Count();

private:
    void Redirect(bool install);

    HMODULE module;
    int redirected = 0;
};
