#include "compiled_index_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "compiled_index_reader.h"
#include "file_identity.h"

namespace {

// "0123456789abcdef.idx"
bool IsCompiledIndexName(const std::string& name)
{
    return name.size() == 20 && name.compare(16, 4, ".idx") == 0 &&
           name.find_first_not_of("0123456789abcdef") == 16;
}

// 64-bit FNV-1a: the same number for the same bytes on every machine and in
// every build, so that an upgrade finds the indexes it wrote before.
std::uint64_t StableHash(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char byte : bytes) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3u;
    }
    return hash;
}

}  // namespace

std::filesystem::path CompiledIndexFile(const std::filesystem::path& folder, const std::string& data,
                                        const std::string& data6)
{
    char name[32];
    std::snprintf(
        name, sizeof name, "%016llx.idx",
        static_cast<unsigned long long>(StableHash(AbsolutePath(data) + '\n' + AbsolutePath(data6))));
    return folder / name;
}

void MarkCompiledIndexUsed(const std::filesystem::path& path)
{
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(path, error);
    if (!error && std::filesystem::file_time_type::clock::now() - modified > std::chrono::hours(24)) {
        ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    }
}

void PruneCompiledIndexes(const std::filesystem::path& folder, std::chrono::hours unusedFor)
{
    const auto now = std::filesystem::file_time_type::clock::now();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!IsCompiledIndexName(entry.path().filename().string()) || !entry.is_regular_file(error) ||
            entry.is_symlink(error)) {
            continue;
        }
        bool stale = now - entry.last_write_time(error) > unusedFor;
        if (!stale) {
            const Result<std::vector<std::string>> paths =
                CompiledIndexReader::SourcePaths(entry.path().string());
            stale = paths && !paths->empty() && !(*paths)[0].empty() &&
                    !std::filesystem::exists((*paths)[0], error);
        }
        if (stale) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}
