#include "database/compiled_index_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "database/base/atomic_file.h"
#include "database/base/file_identity.h"
#include "database/compiled/compiled_index_blocks.h"
#include "database/compiled/compiled_index_format.h"

namespace {

// "0123456789abcdef.idx"
bool IsCompiledIndexName(const std::string& name)
{
    return name.size() == 20 && name.compare(16, 4, ".idx") == 0 &&
           name.find_first_not_of("0123456789abcdef") == 16;
}

// ".0123456789abcdef.idx.terravox~XXXXXX": what a run that was killed while
// writing a compiled index leaves (the marker is AtomicFile's).
bool IsTemporaryIndexName(const std::string& name)
{
    return name.size() == 37 && name[0] == '.' && IsCompiledIndexName(name.substr(1, 20)) &&
           name.compare(21, 10, ".terravox~") == 0;
}

// Whether the regular file at `path` begins as a compiled index does: only
// such a file is removed for its age.
bool BeginsAsCompiledIndex(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    char magic[sizeof compiled_index_format::kMagic] = {};
    const bool ours = ::read(fd, magic, sizeof magic) == static_cast<ssize_t>(sizeof magic) &&
                      std::memcmp(magic, compiled_index_format::kMagic, sizeof magic) == 0;
    ::close(fd);
    return ours;
}

// Whether the compiled index at `path` is no longer wanted: unused for
// `unusedFor`, or its data.dat (or asn.dat) gone.
bool IsStaleIndex(const std::filesystem::path& path, std::filesystem::file_time_type modified,
                  std::chrono::hours unusedFor)
{
    if (!BeginsAsCompiledIndex(path)) {
        return false;
    }
    if (std::filesystem::file_time_type::clock::now() - modified > unusedFor) {
        return true;
    }
    std::error_code error;
    const Result<std::vector<std::string>> paths = CompiledIndexBlocks::SourcePaths(path.string());
    return paths && !paths->empty() && !(*paths)[0].empty() && !std::filesystem::exists((*paths)[0], error);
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

// The hash as 16 hex digits, as the files' names hold it.
std::string HashDigits(std::uint64_t hash)
{
    char digits[16];
    const std::to_chars_result end = std::to_chars(std::begin(digits), std::end(digits), hash, 16);
    std::string text(static_cast<std::size_t>(std::end(digits) - end.ptr), '0');
    return text.append(std::begin(digits), end.ptr);
}

}  // namespace

std::filesystem::path CompiledIndexFile(const std::filesystem::path& folder, const std::string& data,
                                        const std::string& data6)
{
    return folder / (HashDigits(StableHash(AbsolutePath(data) + '\n' + AbsolutePath(data6))) + ".idx");
}

std::filesystem::path CompiledAsIndexFile(const std::filesystem::path& folder, const std::string& asn)
{
    return folder / (HashDigits(StableHash("as\n" + AbsolutePath(asn))) + ".idx");
}

std::filesystem::path AgeNoteStamp(const std::filesystem::path& folder, const std::string& data)
{
    return folder / ("age-note-" + HashDigits(StableHash(AbsolutePath(data))));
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
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(error) || entry.is_symlink(error)) {
            continue;
        }
        const auto modified = entry.last_write_time(error);
        const bool stale = IsCompiledIndexName(name)
                               ? IsStaleIndex(entry.path(), modified, unusedFor)
                               : IsTemporaryIndexName(name) && now - modified > kTemporaryLife;
        if (stale) {
            std::filesystem::remove(entry.path(), error);
        }
    }
}

Status WriteIntoCache(const std::filesystem::path& path, const std::function<Status()>& write)
{
    MakeCacheFolder(path.parent_path());
    RemoveLeftTemporaries(path, kTemporaryLife);
    const Status written = write();
    // The cache is kept from growing whenever it grows.
    PruneCompiledIndexes(path.parent_path());
    return written;
}

void MakeCacheFolder(const std::filesystem::path& folder)
{
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    ::mkdir(folder.c_str(), 0700);
}
