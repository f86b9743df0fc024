// File system access: attributes, directories, renaming, copying, listing, temporary names and the
// buffered file calls of the file stream buffer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <vandrel/common/Export.h>

#include "platform/Faults.h"

namespace Vandrel::platform {

/// What the platform reports for a path (symbolic links followed).
struct PathStatus {
  bool directory = false;
  uint64_t size = 0;
};

/// False when the path has no attributes (missing, or not reachable).
bool pathStatus(const std::string& path, PathStatus& status);

/// Creates one directory (parents are not created). False on failure.
bool makeDirectory(const std::string& path);

/// Renames without replacing an existing target. 0 on success, -1 on failure.
int renamePath(const std::string& from, const std::string& to);

/// Removes a file. 0 on success, -1 on failure.
int removeFile(const std::string& path);

/// Copies a regular file's bytes and permissions. An existing target is replaced only when
/// overwrite is true; a file is never copied onto itself. False on failure (errno tells why), a
/// failing write or close of the target included.
bool copyFile(const std::string& from, const std::string& to, bool overwrite);

struct DirectoryEntry {
  std::string name;
  bool directory = false;
};

/// The entries of a directory in the platform's order, "." and ".." included. False when the
/// directory cannot be listed.
bool listDirectory(const std::string& dir, std::vector<DirectoryEntry>& entries);

/// A name "<dir>/<prefix><random>" that no file has at the moment of the call. False when none
/// could be found.
bool temporaryName(const std::string& dir, const std::string& prefix, std::string& name);

/// fopen, refusing directories (they cannot be read as files). Null on failure.
std::FILE* openFile(const std::string& path, const char* mode);

/// Whether openFile(path, "rb") would succeed, found without waiting: a named pipe without a
/// writer would otherwise hold the caller until one appears.
bool canOpenForReading(const std::string& path);

/// fread of up to n bytes; fewer at the end of the file or on an error.
std::size_t readFile(std::FILE* file, void* into, std::size_t n);

/// Positions the file at offset bytes from its beginning. False on failure.
bool seekFile(std::FILE* file, int64_t offset);

/// The file's position; negative on failure.
int64_t tellFile(std::FILE* file);

/// The length of a regular file, without moving its position; negative on failure or for any
/// other kind of file.
int64_t fileLength(std::FILE* file);

/// fwrite of n bytes; fewer (errno set) when the write fails.
std::size_t writeFile(std::FILE* file, const void* from, std::size_t n);

/// fflush: hands what the stream holds to the system. False (errno set) on failure.
bool flushFile(std::FILE* file);

/// fclose; the stream is gone either way. False (errno set) on failure, which for a file written
/// to may mean that buffered bytes were lost.
bool closeFile(std::FILE* file);

/// Counts of the calls above since the last reset, for tests that show what touched the disk.
struct FileCallCounts {
  uint64_t status = 0;
  uint64_t makeDirectory = 0;
  uint64_t open = 0;
  uint64_t read = 0;
  uint64_t seek = 0;
};

VD_API FileCallCounts fileCallCounts();
VD_API void resetFileCallCounts();

}  // namespace Vandrel::platform
