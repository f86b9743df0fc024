// A fresh directory under the system's temporary directory, removed with everything in it.
#pragma once

#include <string>

namespace vdtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return dir; }
  /// path() + "/" + name
  std::string file(const std::string& name) const { return dir + "/" + name; }
  /// Writes the bytes to a file in the directory and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string dir;
};

/// The whole content of a file.
std::string readFile(const std::string& path);

}  // namespace vdtest
