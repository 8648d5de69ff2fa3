#pragma once
// Makes every allocation through operator new on the calling thread fail for the extent of a
// scope, as it does when memory runs out: the throwing form throws std::bad_alloc, the nothrow
// form returns null. Other threads allocate as usual.
class ScopedRefusedNew {
public:
    ScopedRefusedNew();
    ~ScopedRefusedNew();
    ScopedRefusedNew(const ScopedRefusedNew&) = delete;
    ScopedRefusedNew& operator=(const ScopedRefusedNew&) = delete;
};
