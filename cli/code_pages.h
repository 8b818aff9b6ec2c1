// The program's code mapped in one call. A one-off lookup runs code from
// some twenty places across the program, and each first touch of one is a
// page fault that costs 10 to 25 µs on a virtual machine: a twentieth of the
// run. Asking the kernel for all of the code's pages at once (they are in
// the page cache after the first run) takes less time than those faults.
// Only advice: where the kernel cannot, nothing changes.
#pragma once

// Maps the program's executable segments.
void MapProgramCode();
