// The library's exception classes: every error is thrown by value as one of these.
#pragma once

#include <cstdint>
#include <string>

#include <vandrel/common/Export.h>
#include <vandrel/common/MessageText.h>

namespace Vandrel {

class FileSpecification;

/// Base of all the library's exceptions: one owned text, or none. Not derived from std::exception.
class VD_API Exception {
 public:
  Exception(const std::string& text);
  Exception(const char* text);
  Exception(VD_MESSAGE_ID id);
  Exception(const Exception& other);
  Exception& operator=(const Exception& other);
  virtual ~Exception();

  /// The text, or null when none was set.
  const char* what() const { return message; }

 protected:
  Exception();
  void setMessage(const char* text);
  /// Refers to a text that lives for the whole process without owning it.
  void referMessage(const char* text);
  /// Refers to the other's text when it only refers to one, else copies it: a text owned by
  /// another object is never shared, as it goes with that object.
  void shareMessage(const Exception& other);
  /// Hook called by every constructor that sets a text; it does nothing.
  void display() {}

 private:
  char* message = nullptr;
  bool owned = true;
};

/// A decode stopped on the application's request.
class VD_API Interrupt : public Exception {
 public:
  Interrupt();
  Interrupt(const Interrupt&) = default;
  Interrupt& operator=(const Interrupt&) = default;
};

/// Refers to the service's text instead of copying it, so constructing it allocates nothing.
class VD_API OutOfMemoryException : public Exception {
 public:
  OutOfMemoryException();
  OutOfMemoryException(const OutOfMemoryException& other);
  OutOfMemoryException& operator=(const OutOfMemoryException& other);
};

class VD_API NullPointerException : public Exception {
 public:
  NullPointerException();
  NullPointerException(const std::string& text);
  NullPointerException(const NullPointerException&) = default;
  NullPointerException& operator=(const NullPointerException&) = default;
};

class VD_API InvalidArgumentException : public Exception {
 public:
  InvalidArgumentException();
  InvalidArgumentException(const char* what);
  InvalidArgumentException(const InvalidArgumentException&) = default;
  InvalidArgumentException& operator=(const InvalidArgumentException&) = default;
};

class VD_API UnimplementedException : public Exception {
 public:
  UnimplementedException();
  UnimplementedException(const char* what);
  UnimplementedException(const char* file, int line);
  UnimplementedException(const UnimplementedException&) = default;
  UnimplementedException& operator=(const UnimplementedException&) = default;
};

/// Kinds of input/output failure; stored as a 32-bit number, so any stored value is valid.
enum IOExceptionType : int32_t {
  ReadError = 1,
  WriteError = 2,
  OpenError = 3,
  CloseError = 4,
};

class VD_API IOException : public Exception {
 public:
  IOException();
  IOException(IOExceptionType t);
  /// The type's text, a space, then the given text.
  IOException(const char* text, IOExceptionType t);
  /// The generic text, the type's text and the file's path, separated by spaces.
  IOException(const FileSpecification& f, IOExceptionType t);
  IOException(const IOException&) = default;
  IOException& operator=(const IOException&) = default;

  IOExceptionType type() const { return ioType; }

 private:
  std::string buildMsg() const;
  std::string buildMsg(const FileSpecification& f) const;

  IOExceptionType ioType;
};

class VD_API DataFormatException : public Exception {
 public:
  DataFormatException(bool show = true);
  DataFormatException(const char* text);
  DataFormatException(const DataFormatException&) = default;
  DataFormatException& operator=(const DataFormatException&) = default;
};

class VD_API UnsupportedVersionException : public DataFormatException {
 public:
  UnsupportedVersionException();
  UnsupportedVersionException(const char* text);
  UnsupportedVersionException(const UnsupportedVersionException&) = default;
  UnsupportedVersionException& operator=(const UnsupportedVersionException&) = default;
};

/// An invalid rectangle or dimension.
class VD_API GeometryException : public Exception {
 public:
  GeometryException();
  GeometryException(const char* text);
  GeometryException(const GeometryException&) = default;
  GeometryException& operator=(const GeometryException&) = default;
};

}  // namespace Vandrel
