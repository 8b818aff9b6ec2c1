#include "code_pages.h"

#include <link.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace {

// Maps the executable segments of the first object listed, the program.
int MapSegments(dl_phdr_info* info, std::size_t /*size*/, void* /*data*/)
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

}  // namespace

void MapProgramCode() { ::dl_iterate_phdr(MapSegments, nullptr); }
