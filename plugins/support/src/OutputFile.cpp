#include <vandrel/support/OutputFile.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vandrel/common/Exception.h>
#include <vandrel/support/Cancel.h>

namespace Vandrel {
namespace Support {

namespace {

IOException failure(const FileSpecification& target, const char* what, int error, IOExceptionType type) {
  std::string text = std::string(target.c_str()) + ": " + what;
  if (error != 0) text += std::string(" (") + std::strerror(error) + ")";
  return IOException(text.c_str(), type);
}

// The folder the target lies in, for the temporary file and the sync after the rename.
std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The process's umask without changing it (umask() itself would race with other threads).
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "Umask:") == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  return 022;
}

}  // namespace

OutputFile::OutputFile(const FileSpecification& target) : destination(target) {
  const std::string path = target;
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) throw failure(target, "not a file name", 0, OpenError);
  // A hidden name beside the target, so the rename stays within one file system; cut short (at a
  // character boundary of UTF-8) where it would pass the folder's limit on name length.
  const long limit = ::pathconf(folderOf(path).c_str(), _PC_NAME_MAX);
  std::string stem = name;
  const std::size_t room = limit > 16 ? std::size_t(limit) - 8 : 247;
  if (stem.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  temporary = folderOf(path) + "/." + stem + ".XXXXXX";
  const int fd = ::mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    temporary.clear();
    throw failure(target, "cannot create a temporary file", error, OpenError);
  }
  struct stat old;
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : (0666 & ~currentUmask());
  file = ::fdopen(fd, "wb");
  if (file == nullptr || ::fchmod(fd, mode) != 0) {
    const int error = errno;
    if (file == nullptr) ::close(fd);
    discard();
    throw failure(target, "cannot open a temporary file", error, OpenError);
  }
}

OutputFile::~OutputFile() { discard(); }

std::FILE* OutputFile::stream() { return file; }

const std::string& OutputFile::temporaryPath() const { return temporary; }

const FileSpecification& OutputFile::target() const { return destination; }

void OutputFile::write(const void* data, size_t n) {
  if (file == nullptr) throw failure(destination, "written after commit or discard", 0, WriteError);
  if (n > 0 && std::fwrite(data, 1, n, file) != n) throw failure(destination, "write failed", errno, WriteError);
}

void OutputFile::finish() {
  if (finished) return;
  if (file == nullptr) throw failure(destination, "committed after commit or discard", 0, WriteError);
  // Data first, then the name: a crash before the rename leaves the old target as it was.
  if (std::fflush(file) != 0 || std::ferror(file)) {
    const int error = errno;
    discard();
    throw failure(destination, "write failed", error, WriteError);
  }
  if (::fsync(::fileno(file)) != 0) {
    const int error = errno;
    discard();
    throw failure(destination, "sync failed", error, WriteError);
  }
  // A fill stopped during its last steps (the sync can take long) leaves the old target alone.
  if (CancelScope::requested()) {
    discard();
    throw Interrupt();
  }
  const int closed = std::fclose(file);
  file = nullptr;
  if (closed != 0) {
    const int error = errno;
    discard();
    throw failure(destination, "close failed", error, CloseError);
  }
  finished = true;
}

void OutputFile::commit() {
  if (done) throw failure(destination, "committed after commit or discard", 0, WriteError);
  finish();
  if (std::rename(temporary.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    discard();
    throw failure(destination, "cannot rename the temporary file over it", error, WriteError);
  }
  done = true;
  // The rename itself reaches the disk with the folder; a folder that cannot be synced changes
  // nothing about the file, which is complete under its name.
  const int dir = ::open(folderOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void OutputFile::commitTogether(const std::vector<OutputFile*>& files) {
  for (OutputFile* f : files) f->finish();
  for (OutputFile* f : files) {
    struct stat st;
    if (::stat(f->destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      throw failure(f->destination, "is a directory", 0, WriteError);
  }
  for (auto f = files.rbegin(); f != files.rend(); ++f) (*f)->commit();
}

void rethrowAsWriteError(const FileSpecification& target) {
  try {
    throw;
  } catch (const Interrupt&) {
    throw;
  } catch (const InvalidArgumentException&) {
    throw;
  } catch (const IOException& e) {
    if (e.type() == WriteError || e.type() == CloseError) throw;
    throw failure(target, e.what() ? e.what() : "write failed", 0, WriteError);
  } catch (const Exception& e) {
    throw failure(target, e.what() ? e.what() : "write failed", 0, WriteError);
  } catch (const std::bad_alloc&) {
    throw failure(target, "out of memory", 0, WriteError);
  }
}

void OutputFile::discard() {
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
  if (!done && !temporary.empty()) {
    ::unlink(temporary.c_str());
    done = true;
  }
}

}  // namespace Support
}  // namespace Vandrel
