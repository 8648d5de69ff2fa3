#pragma once
#include <windows.h>

// What a COM method returns for the C++ exception it caught, so that none crosses the
// interface: the caller may be C, and an exception unwinding through it ends the process. An
// allocation that failed, or a container asked to grow beyond what it can hold, is
// E_OUTOFMEMORY; any other exception E_UNEXPECTED. Call it only inside a catch block.
HRESULT CaughtExceptionResult() noexcept;
