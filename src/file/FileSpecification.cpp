/*
 * Keeps a path as one string and derives the name and suffix from it on demand by searching for
 * the last separator and the last dot. The constructors with several parts go through join; the
 * methods that change a suffix go through getName and setName. Nothing here touches the disk.
 */
#include <vandrel/file/FileSpecification.h>

#include <vandrel/common/Exception.h>
#include <vandrel/util/StringUtils.h>

namespace Vandrel {

namespace {

// Marks a specification that was never given a path. isEmpty tests for this text alone, so a path
// built from "" or a null pointer does not count as empty.
constexpr char kSentinel[] = "///:::\\\\\\UNITIALIZED_FILESPEC";
constexpr char kSep = FileSpecification::SEPARATOR;

// Null and empty parts are skipped, and a separator is added only where the text lacks one. An
// empty last part leaves a trailing separator: "a", "b", "" gives "a/b/" where the separator is
// '/'.
std::string join(const char* const* parts, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const char* part = parts[i];
    if (part == nullptr || *part == '\0') continue;
    out += part;
    if (i + 1 < count && out.back() != kSep) out += kSep;
  }
  return out;
}

}  // namespace

FileSpecification::FileSpecification() : path(kSentinel) {}
FileSpecification::FileSpecification(const char* p) : path(p ? p : "") {}
FileSpecification::FileSpecification(const unsigned short* p) : path(StringUtils::tostr(p)) {}
FileSpecification::FileSpecification(const std::string& p) : path(p) {}
FileSpecification::FileSpecification(const FileSpecification& other) = default;

FileSpecification::FileSpecification(const char* dir, const char* name) {
  const char* parts[] = {dir, name};
  path = join(parts, 2);
}

FileSpecification::FileSpecification(const unsigned short* dir, const unsigned short* name) {
  // These strings must outlive the join, as the array below holds pointers into them.
  const std::string d = StringUtils::tostr(dir), n = StringUtils::tostr(name);
  const char* parts[] = {d.c_str(), n.c_str()};
  path = join(parts, 2);
}

FileSpecification::FileSpecification(const char* dir, const char* sub, const char* name) {
  const char* parts[] = {dir, sub, name};
  path = join(parts, 3);
}

FileSpecification::FileSpecification(const unsigned short* dir, const unsigned short* sub, const unsigned short* name) {
  const std::string d = StringUtils::tostr(dir), s = StringUtils::tostr(sub), n = StringUtils::tostr(name);
  const char* parts[] = {d.c_str(), s.c_str(), n.c_str()};
  path = join(parts, 3);
}

FileSpecification::~FileSpecification() = default;

FileSpecification& FileSpecification::operator=(const char* p) {
  path = p ? p : "";
  return *this;
}

FileSpecification& FileSpecification::operator=(const unsigned short* p) {
  path = StringUtils::tostr(p);
  return *this;
}

FileSpecification& FileSpecification::operator=(const std::string& p) {
  path = p;
  return *this;
}

FileSpecification& FileSpecification::operator=(const FileSpecification& other) = default;

bool FileSpecification::operator==(const FileSpecification& other) const {
  return StringUtils::cmp(path.c_str(), other.path.c_str()) == 0;
}

bool FileSpecification::isEmpty() const { return path == kSentinel; }

// A trailing separator is ignored: in "/a/b/" p is 4 and q is 2, which gives "b". The root alone
// has an empty name.
std::string FileSpecification::getName() const {
  const std::size_t p = path.rfind(kSep);
  if (p == std::string::npos) return path;
  if (p + 1 < path.size()) return path.substr(p + 1);
  if (p == 0) return std::string();
  const std::size_t q = path.rfind(kSep, p - 1);
  if (q == std::string::npos) return path.substr(0, p);
  return path.substr(q + 1, p - q - 1);
}

void FileSpecification::setName(const char* name) {
  const char* n = name ? name : "";
  const std::size_t p = path.rfind(kSep);
  // The sentinel itself contains separator characters, so it is replaced whole rather than from
  // its last separator on.
  if (p == std::string::npos || isEmpty())
    path = n;
  else
    path.replace(p + 1, std::string::npos, n);
}

// Searches the name, not the path, so that a dot in a directory does not count: "a.d/b" has no
// suffix, and "x.tar.gz" has "gz".
std::string FileSpecification::getSuffix() const {
  const std::string name = getName();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

FileSpecification FileSpecification::withoutSuffix() const {
  FileSpecification copy(*this);
  const std::string name = getName();
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) copy.setName(name.substr(0, dot).c_str());
  return copy;
}

// A null suffix removes the old one together with its dot. An empty suffix keeps the dot: "a.tif"
// becomes "a.", and with "jpg" it becomes "a.jpg".
void FileSpecification::replaceSuffix(const char* suffix) {
  if (suffix == nullptr) {
    *this = withoutSuffix();
    return;
  }
  std::string name = getName();
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  name += '.';
  name += suffix;
  setName(name.c_str());
}

IOException::IOException(const FileSpecification& f, IOExceptionType t) : ioType(t) {
  setMessage((std::string(VD_GetMessageString(VD_MSG_IO)) + " " + buildMsg(f)).c_str());
  display();
}

std::string IOException::buildMsg(const FileSpecification& f) const { return buildMsg() + " " + f.c_str(); }

}  // namespace Vandrel
