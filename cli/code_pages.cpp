// The program's code mapped in one call before anything runs. A one-off
// lookup runs code from some twenty places across the program, and each
// first touch of one is a page fault that costs 10 to 25 µs on a virtual
// machine: a twentieth of the run. Asking the kernel for all of the code's pages
// at once (they are in the page cache after the first run) takes less time
// than those faults. Only advice: where the kernel cannot, nothing changes.
#include <link.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace {

// Maps the executable segments of the first object listed, the program.
int MapProgramCode(dl_phdr_info* info, std::size_t /*size*/, void* /*data*/)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & (PF_X | PF_W)) != PF_X) {
            continue;
        }
        const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        const std::uintptr_t pageStart = start & ~std::uintptr_t{4095};
        ::madvise(reinterpret_cast<void*>(pageStart), start + segment.p_memsz - pageStart,
                  MADV_POPULATE_READ);
    }
    return 1;  // the program alone: the C library's code is mostly mapped by then
}

// Before the static constructors, the C++ runtime's among them.
__attribute__((constructor(101))) void MapCode() { ::dl_iterate_phdr(MapProgramCode, nullptr); }

}  // namespace
