#include "platform/Registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Vandrel::platform {

struct RegistryKey {
  std::string path;  // empty: a root that holds nothing
};

namespace {

std::mutex directoryLock;
std::string directorySet;

// A name that is one entry of its folder: no separator, not empty, not "." or "..".
bool usableName(const char* name) {
  return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
         std::strcmp(name, "..") != 0;
}

bool sameIgnoringAsciiCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == '\0') return true;
  }
}

bool isKind(const std::string& path, bool folder) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// The path of the entry `name` of `dir` that is a folder (or a regular file), matched as the
// registry matches names. Among several spellings that differ in case only, the lowest in byte
// order wins, so the choice does not depend on the order of the listing.
bool findEntry(const std::string& dir, const char* name, bool folder, std::string& found) {
  if (dir.empty() || !usableName(name)) return false;
  const std::string exact = dir + "/" + name;
  if (isKind(exact, folder)) {
    found = exact;
    return true;
  }
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  std::string best;
  while (struct dirent* e = ::readdir(d)) {
    if (!usableName(e->d_name) || !sameIgnoringAsciiCase(e->d_name, name)) continue;
    if ((best.empty() || std::strcmp(e->d_name, best.c_str()) < 0) && isKind(dir + "/" + e->d_name, folder))
      best = e->d_name;
  }
  ::closedir(d);
  if (best.empty()) return false;
  found = dir + "/" + best;
  return true;
}

}  // namespace

void setRegistryDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> g(directoryLock);
  directorySet = dir;
}

std::string registryDirectory() {
  {
    std::lock_guard<std::mutex> g(directoryLock);
    if (!directorySet.empty()) return directorySet;
  }
  const char* env = std::getenv(kRegistryEnvironment);
  return env ? env : "";
}

RegistryKey* openRegistryRoot(const char* rootName) {
  RegistryKey* key = new RegistryKey;
  const std::string dir = registryDirectory();
  if (rootName != nullptr && !dir.empty()) findEntry(dir, rootName, true, key->path);
  return key;
}

RegistryKey* openRegistryKey(const RegistryKey* parent, const char* name) {
  if (name == nullptr) return nullptr;
  // As in the system registry, a backslash inside a key name separates nested keys.
  std::string path = parent->path;
  for (const char* part = name;;) {
    const char* stop = std::strchr(part, '\\');
    const std::string component = stop ? std::string(part, stop) : std::string(part);
    std::string found;
    if (!findEntry(path, component.c_str(), true, found)) return nullptr;
    path = std::move(found);
    if (stop == nullptr) break;
    part = stop + 1;
  }
  return new RegistryKey{path};
}

void closeRegistryKey(RegistryKey* key) { delete key; }

bool registryValueSize(const RegistryKey* key, const char* name, std::size_t& size) {
  std::string path;
  if (!findEntry(key->path, name, false, path)) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::size_t>(st.st_size);
  return true;
}

bool readRegistryValue(const RegistryKey* key, const char* name, char* data, std::size_t& size) {
  std::string path;
  if (!findEntry(key->path, name, false, path)) return false;
  // Non-blocking, so that something put there in place of the file (a pipe) cannot hang the read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::size_t done = 0;
  while (ok && done < size) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  size = done;
  return ok;
}

}  // namespace Vandrel::platform
