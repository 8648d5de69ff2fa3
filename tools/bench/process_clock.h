#pragma once
// CPU time from the kernel's own clocks. Under Wine on Linux the platform's process and thread
// times move in 10 ms steps, so there the kernel's per-process and per-thread CPU clocks are read
// straight from Linux; elsewhere the platform's own times are used.

// Seconds of CPU that every thread of this process has used, ended threads included.
double ProcessCpuSeconds();
// Seconds of CPU that the calling thread has used.
double ThreadCpuSeconds();
// Which clock the two read, for the tables' headings.
const char* CpuClockName();
