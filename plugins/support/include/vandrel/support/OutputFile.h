#pragma once
// A file that appears under its name only once it is complete.

#include <cstdio>
#include <string>
#include <vector>

#include <vandrel/file/FileSpecification.h>
#include <vandrel/support/Export.h>

namespace Vandrel {
namespace Support {

/// Writes go to a temporary file in the target's folder; commit() flushes, closes and renames it
/// over the target. Destroyed without commit (an interrupt, a failure), it removes the temporary
/// file and leaves any old target untouched. Every failed write, flush, close or rename is an
/// IOException naming the target. commit() syncs the data to disk before the rename (and the folder
/// after it), so after a crash the target is either the old file or the whole new one. A commit
/// that the thread's CancelScope stops before the rename discards the file and throws Interrupt. A new file
/// gets the permissions of the file it replaces, else 0666 less the process's umask. A symbolic
/// link as target is replaced by the new file; the file it pointed to stays as it was. The
/// temporary name is ".<target name>.XXXXXX", the target name cut short where the whole would pass
/// the folder's limit on name length.
class VD_SUPPORT_API OutputFile {
 public:
  explicit OutputFile(const FileSpecification& target);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  /// The open temporary file, for libraries that write through a FILE*.
  std::FILE* stream();
  /// The temporary file's path, for libraries that open files by name.
  const std::string& temporaryPath() const;
  const FileSpecification& target() const;

  void write(const void* data, size_t n);
  /// Flushes, syncs and closes the temporary file; commit() then only renames it. Later calls do
  /// nothing.
  void finish();
  void commit();
  /// Commits the files as one: finishes each, refuses (naming it) a target that is a folder, then
  /// renames them in reverse order, so the first (the image beside its side files) takes its name
  /// last and a failure before that leaves it as it was. Files not renamed are discarded.
  static void commitTogether(const std::vector<OutputFile*>& files);
  /// Removes the temporary file now; later calls do nothing.
  void discard();

 private:
  FileSpecification destination;
  std::string temporary;
  std::FILE* file = nullptr;
  bool done = false;      // committed or discarded: nothing left to remove
  bool finished = false;  // flushed, synced and closed
};

/// For the catch blocks of writers: the exception being handled as the one form of their
/// failures, an IOException(WriteError) whose text names target. An interrupt, an
/// InvalidArgumentException (a refusal before anything was written) and an IOException that is a
/// write or close error already pass unchanged. Call only while an exception is handled.
[[noreturn]] VD_SUPPORT_API void rethrowAsWriteError(const FileSpecification& target);

}  // namespace Support
}  // namespace Vandrel
