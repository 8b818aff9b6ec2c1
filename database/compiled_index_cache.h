// The folder of compiled indexes (one for each pair of database paths, and
// one for each asn.dat): kept from growing for ever.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "database/base/result.h"

// The compiled index of the databases at `data` and `data6` in the cache
// `folder`: 16 hex digits of a stable hash of their absolute paths, and .idx.
std::filesystem::path CompiledIndexFile(const std::filesystem::path& folder, const std::string& data,
                                        const std::string& data6);

// The compiled AS index of the asn.dat at `asn` in the cache `folder`: named
// as CompiledIndexFile names one, by the same hash of "as", a line end and
// its absolute path (which no pair of absolute paths gives).
std::filesystem::path CompiledAsIndexFile(const std::filesystem::path& folder, const std::string& asn);

// The stamp in the cache `folder` whose modification time says when the note
// on the age of the database `data` was last said: "age-note-" and 16 hex
// digits of the same stable hash of its absolute path.
std::filesystem::path AgeNoteStamp(const std::filesystem::path& folder, const std::string& data);

// How long a compiled index that no run used is kept.
inline constexpr std::chrono::hours kUnusedIndexLife{24 * 30};

// Notes that the compiled index at `path` was used, in its modification time
// (at most once a day, so that a run seldom writes).
void MarkCompiledIndexUsed(const std::filesystem::path& path);

// How long a temporary file of a compiled index is taken for a writer's
// that is still at work: runs write indexes without a lock.
inline constexpr std::chrono::hours kTemporaryLife{1};

// Removes from `folder` the compiled indexes of either kind (files named as
// the command names them, 16 hex digits and .idx, that begin as a compiled
// index) whose data.dat (or asn.dat) no longer exists, or that no run used for `unusedFor`, and the
// temporary files of compiled indexes older than kTemporaryLife, whatever
// index they were for. Nothing else in the folder is touched.
void PruneCompiledIndexes(const std::filesystem::path& folder,
                          std::chrono::hours unusedFor = kUnusedIndexLife);

// Writes the compiled index at `path` by `write`, in a cache folder made as
// MakeCacheFolder makes it: first removes the temporary files of `path`
// that killed runs left, and afterwards keeps the folder from growing
// (PruneCompiledIndexes). Fails as `write` does.
Status WriteIntoCache(const std::filesystem::path& path, const std::function<Status()>& write);

// Makes the cache folder, readable by its user only (0700) when it is made
// (its parents as usual); a folder that is there is left as it is.
void MakeCacheFolder(const std::filesystem::path& folder);
