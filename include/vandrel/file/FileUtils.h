// Operations on the file system itself, all taking file specifications.
#pragma once

#include <cstdio>
#include <fstream>
#include <vector>

#include <vandrel/common/Export.h>
#include <vandrel/file/FileSpecification.h>

namespace Vandrel {

/// Static file-system operations. Status codes: 0 for success, CREATE_OR_COPY_FAILED when a
/// directory cannot be created or a file cannot be copied, LIST_FAILED when a directory cannot be
/// listed. The rename, move and delete calls return the platform's result: 0 or -1.
class VD_API FileUtils {
 public:
  static constexpr unsigned long SUCCESS = 0;
  static constexpr unsigned long CREATE_OR_COPY_FAILED = 142001;
  static constexpr unsigned long LIST_FAILED = 143010;

  FileUtils() = delete;

  /// True when the path exists and is a directory (links followed).
  static bool isDirectory(const FileSpecification& f);
  /// SUCCESS when f already is a directory or was created; CREATE_OR_COPY_FAILED otherwise.
  /// Parent directories are not created.
  static unsigned long createDirectory(const FileSpecification& f);
  /// False for the empty specification without asking the file system; otherwise whether the file
  /// can be opened for reading (directories cannot).
  static bool fileExists(const FileSpecification& f);
  /// fopen on the path, or null (also for a directory or a null mode).
  static FILE* openFile(const FileSpecification& f, const char* mode);
  /// A new stream owned by the caller, opened with mode | std::ios::in; throws
  /// IOException(f, ReadError) when it cannot be opened.
  static std::ifstream* newFileStream(const FileSpecification& f, int mode);
  /// Renames within f's directory to the name part of newName. Never replaces an existing file.
  /// 0 on success, -1 on failure.
  static int renameFile(const FileSpecification& f, const char* newName);
  /// Renames from one path to the other without replacing an existing file. 0 or -1.
  static int moveFile(const FileSpecification& from, const FileSpecification& to);
  /// 0 on success; on failure writes a message naming the path to the standard error stream and
  /// returns -1.
  static int deleteFile(const FileSpecification& f);
  /// SUCCESS, or CREATE_OR_COPY_FAILED (also when the target exists and overwrite is false).
  static unsigned long copyFile(const FileSpecification& from, const FileSpecification& to, bool overwrite);
  /// The size in bytes; IOException(f, OpenError) when the file does not exist or cannot be
  /// measured.
  static unsigned long getFileSize(const FileSpecification& f);
  /// Appends dir's files (dir/name) and subdirectories (dir/name/, "." and ".." left out) in the
  /// platform's order. SUCCESS, or LIST_FAILED when dir is not a directory or cannot be listed.
  static unsigned long getContents(const FileSpecification& dir, std::vector<FileSpecification>& files,
                                   std::vector<FileSpecification>& directories);
  static bool emptySpec(const FileSpecification& f) { return f.isEmpty(); }
  /// A name for a temporary file; the file is not created, so another process may take it first.
  /// Null dir: a fresh name "./tmp..." in the working directory. Otherwise dir/tmp<n> with the
  /// first n of a process-wide counter (it only grows, up to 65536) that names no existing file.
  /// Throws Exception when dir is not a directory or the counter is used up.
  static FileSpecification createTempFileSpec(const FileSpecification* dir);
  /// f when no such file exists; otherwise the first free name_<n>.suffix for n = 1, 2, ... (the dot
  /// is added even when f has no suffix).
  static FileSpecification createUniqueFileSpec(FileSpecification& f);
};

}  // namespace Vandrel
