#pragma once
// What the process holds, counted with the platform's own calls, for tests that check that
// nothing is left behind.
#include <windows.h>

DWORD CountThreads(); // the process's threads, from a Toolhelp snapshot
DWORD CountHandles(); // the handles the process holds
