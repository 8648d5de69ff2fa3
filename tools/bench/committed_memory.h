#pragma once
// The private memory that this process has committed, found by walking its address space: what a
// process pays for whether or not it has touched it, and what runs out first in a 32-bit host.
#include <windows.h>

SIZE_T CommittedPrivateBytes();
