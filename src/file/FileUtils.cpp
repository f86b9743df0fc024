/*
 * Carries out file and directory operations by passing paths to the platform layer, and finds
 * unused file names by trying candidates against fileExists. Failure is reported differently from
 * one operation to the next: by a status code, a null pointer or an exception, so callers must
 * check each one in its own way. The only state is the counter for temporary names, which all
 * threads share.
 */
#include <vandrel/file/FileUtils.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <memory>
#include <new>

#include <vandrel/common/Exception.h>
#include <vandrel/util/StringUtils.h>

#include "common/MessageFormat.h"
#include "platform/Files.h"

namespace Vandrel {

namespace {

constexpr int kTempNameLimit = 65536;

// Process-wide and never reset. Atomic so that callers on different threads get different numbers.
std::atomic<int> tempCounter{0};

// The next counter value, or -1 once the counter has reached the limit (it stays there).
int takeTempNumber() {
  // A failed exchange reloads n, so the limit is tested again before each attempt and the counter
  // cannot pass it. The last number handed out is 65535; after that every call gives -1.
  int n = tempCounter.load();
  while (n < kTempNameLimit)
    if (tempCounter.compare_exchange_weak(n, n + 1)) return n;
  return -1;
}

}  // namespace

bool FileUtils::isDirectory(const FileSpecification& f) {
  platform::PathStatus status;
  return platform::pathStatus(f.c_str(), status) && status.directory;
}

unsigned long FileUtils::createDirectory(const FileSpecification& f) {
  if (isDirectory(f)) return SUCCESS;
  return platform::makeDirectory(f.c_str()) ? SUCCESS : CREATE_OR_COPY_FAILED;
}

// Existence here means that the path can be opened for reading. An unset specification is answered
// without asking the platform.
bool FileUtils::fileExists(const FileSpecification& f) {
  if (f.isEmpty()) return false;
  return platform::canOpenForReading(f.c_str());
}

FILE* FileUtils::openFile(const FileSpecification& f, const char* mode) {
  if (mode == nullptr) return nullptr;
  return platform::openFile(f.c_str(), mode);
}

std::ifstream* FileUtils::newFileStream(const FileSpecification& f, int mode) {
  // A directory opens as a stream here but can never be read: refuse it like a missing file.
  if (isDirectory(f)) throw IOException(f, ReadError);
  // Held by a unique_ptr until it is known to be open, so the throw below frees it; after release
  // the caller must delete it.
  auto stream = std::make_unique<std::ifstream>(f.c_str(), static_cast<std::ios::openmode>(mode) | std::ios::in);
  if (!stream->is_open()) throw IOException(f, ReadError);
  return stream.release();
}

// Only the last component of newName is used, which keeps the file in its directory: renaming
// "a/b.tif" to "x/c.tif" gives "a/c.tif".
int FileUtils::renameFile(const FileSpecification& f, const char* newName) {
  FileSpecification target(f);
  target.setName(FileSpecification(newName).getName().c_str());
  return platform::renamePath(f.c_str(), target.c_str());
}

int FileUtils::moveFile(const FileSpecification& from, const FileSpecification& to) {
  return platform::renamePath(from.c_str(), to.c_str());
}

int FileUtils::deleteFile(const FileSpecification& f) {
  if (platform::removeFile(f.c_str()) == 0) return 0;
  std::fputs(formatMessage(VD_MSG_DELETE_FAILED, f.c_str()).c_str(), stderr);
  return -1;
}

unsigned long FileUtils::copyFile(const FileSpecification& from, const FileSpecification& to, bool overwrite) {
  return platform::copyFile(from.c_str(), to.c_str(), overwrite) ? SUCCESS : CREATE_OR_COPY_FAILED;
}

unsigned long FileUtils::getFileSize(const FileSpecification& f) {
  if (!fileExists(f)) throw IOException(f, OpenError);
  platform::PathStatus status;
  if (!platform::pathStatus(f.c_str(), status)) throw IOException(f, OpenError);
  return static_cast<unsigned long>(status.size);
}

// Appends to both vectors without clearing them, and leaves them alone if the listing fails.
// Directories get a trailing separator from the empty third part, files do not.
unsigned long FileUtils::getContents(const FileSpecification& dir, std::vector<FileSpecification>& files,
                                     std::vector<FileSpecification>& directories) {
  if (!isDirectory(dir)) return LIST_FAILED;
  std::vector<platform::DirectoryEntry> entries;
  if (!platform::listDirectory(dir.c_str(), entries)) return LIST_FAILED;
  for (const platform::DirectoryEntry& e : entries) {
    if (e.directory) {
      if (e.name != "." && e.name != "..") directories.emplace_back(dir.c_str(), e.name.c_str(), "");
    } else {
      files.emplace_back(dir.c_str(), e.name.c_str());
    }
  }
  return SUCCESS;
}

FileSpecification FileUtils::createTempFileSpec(const FileSpecification* dir) {
  if (dir == nullptr) {
    std::string name;
    if (!platform::temporaryName(".", "tmp", name)) throw Exception(VD_MSG_TEMP_NAME_NONE);
    return FileSpecification(name);
  }
  if (!isDirectory(*dir)) throw Exception(formatMessage(VD_MSG_TEMP_NOT_DIRECTORY, dir->c_str()));
  // Each attempt uses up a number for the whole process, even if the name is taken. The file
  // itself is not created, so the name is only known to be free at the moment of the check.
  for (int n = takeTempNumber(); n >= 0; n = takeTempNumber()) {
    std::string candidate;
    try {
      candidate = dir->c_str();
      candidate += FileSpecification::SEPARATOR;
      candidate += "tmp";
      candidate += StringUtils::itoa(n);
    } catch (const std::bad_alloc&) {
      throw Exception(VD_MSG_TEMP_NAME_BUFFER);
    }
    FileSpecification spec(candidate);
    if (!fileExists(spec)) return spec;
  }
  throw Exception(formatMessage(VD_MSG_TEMP_EXHAUSTED, dir->c_str()));
}

FileSpecification FileUtils::createUniqueFileSpec(FileSpecification& f) {
  if (!fileExists(f)) return f;
  // setName keeps the directory, so only the name is built here: if "d/a.tif" exists, "d/a_1.tif"
  // is tried, then "d/a_2.tif".
  const std::string base = f.withoutSuffix().getName() + "_";
  const std::string suffix = "." + f.getSuffix();
  for (int n = 1; n < INT_MAX; ++n) {
    FileSpecification candidate(f);
    candidate.setName((base + StringUtils::itoa(n) + suffix).c_str());
    if (!fileExists(candidate)) return candidate;
  }
  throw Exception(formatMessage(VD_MSG_TEMP_EXHAUSTED, f.c_str()));
}

}  // namespace Vandrel
