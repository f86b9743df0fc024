// The name of a file or directory on the local file system, as the library passes it around.
#pragma once

#include <string>

#include <vandrel/common/Export.h>

namespace Vandrel {

class URL;

/// A thin value class over one path text. It never touches the file system, never normalises the
/// text and never checks it. Only the native separator (SEPARATOR) separates directory levels.
class VD_API FileSpecification {
 public:
#if defined(_WIN32)
  static constexpr char SEPARATOR = '\\';
#else
  static constexpr char SEPARATOR = '/';
#endif

  /// The empty specification: holds a fixed sentinel text until a path is assigned. An empty path
  /// text is not the empty specification.
  FileSpecification();
  /// A null pointer gives the empty text.
  FileSpecification(const char* path);
  /// Narrowed with StringUtils::tostr; null gives the empty text.
  FileSpecification(const unsigned short* path);
  FileSpecification(const std::string& path);
  FileSpecification(const FileSpecification& other);
  /// Joins the parts: each part before the last gets a separator unless it already ends in one;
  /// null or empty parts add nothing; the last part is appended unchanged.
  FileSpecification(const char* dir, const char* name);
  FileSpecification(const unsigned short* dir, const unsigned short* name);
  FileSpecification(const char* dir, const char* sub, const char* name);
  FileSpecification(const unsigned short* dir, const unsigned short* sub, const unsigned short* name);
  /// From a URL with the protocol "file" (exactly, lower case); any other throws
  /// InvalidArgumentException. A URL without a host names an absolute path: file:///tmp/a.tif is
  /// /tmp/a.tif. A directory ending in '/' gives a doubled separator.
  FileSpecification(const URL& url);
  virtual ~FileSpecification();

  FileSpecification& operator=(const char* path);
  FileSpecification& operator=(const unsigned short* path);
  FileSpecification& operator=(const std::string& path);
  FileSpecification& operator=(const FileSpecification& other);

  const char* c_str() const { return path.c_str(); }
  /// The path string itself; the non-const form lets a caller change it in place.
  operator std::string&() { return path; }
  operator const std::string&() const { return path; }
  /// 0 <= i <= length is the caller's duty (i = length gives the terminator).
  char operator[](int i) const { return path[static_cast<std::size_t>(i)]; }
  /// Byte for byte, case included, of the zero-terminated texts.
  bool operator==(const FileSpecification& other) const;
  bool isEmpty() const;

  /// The last component: the text after the last separator, or the component before a trailing
  /// separator, or the whole path when it has no separator.
  std::string getName() const;
  std::string getFileName() const { return getName(); }
  /// Replaces everything after the last separator; without one (or on the empty specification) the
  /// whole path becomes name. Null counts as the empty text.
  void setName(const char* name);
  void setFileName(const char* name) { setName(name); }
  /// The text after the last '.' of the name; empty when the name has no dot.
  std::string getSuffix() const;
  FileSpecification withoutSuffix() const;
  /// Null: the suffix and its dot go. Otherwise the name ends in "." and the new suffix, so an empty
  /// suffix leaves a trailing dot.
  void replaceSuffix(const char* suffix);

 private:
  std::string path;
};

}  // namespace Vandrel
