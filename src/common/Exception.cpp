/*
 * Exceptions that hold their message as a C string, either a heap copy they free or a pointer to
 * text kept elsewhere; the owned flag tells which. The Exception constructors that take a text or
 * an id display it at once, while its default and copy constructors stay silent. Derived classes
 * that must compose their text later therefore start from the silent base, set the message and
 * then call display.
 */
#include <vandrel/common/Exception.h>

#include <cstring>

#include "common/MessageFormat.h"

namespace Vandrel {

namespace {

// The copy comes from new[], to match the delete[] used wherever an owned message is released.
// Null stays null, so a missing message is distinct from an empty one.
char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}

std::string text(VD_MESSAGE_ID id) { return VD_GetMessageString(id); }

}  // namespace

Exception::Exception() = default;

Exception::Exception(const std::string& text) : message(copyText(text.c_str())) { display(); }

Exception::Exception(const char* text) : message(copyText(text)) { display(); }

Exception::Exception(VD_MESSAGE_ID id) : message(copyText(VD_GetMessageString(id))) { display(); }

// Copying does not display, so an exception copied while being thrown is not reported again.
Exception::Exception(const Exception& other) : message(copyText(other.message)) {}

Exception& Exception::operator=(const Exception& other) {
  if (this != &other) setMessage(other.message);
  return *this;
}

Exception::~Exception() {
  if (owned) delete[] message;
}

void Exception::setMessage(const char* text) {
  char* copy = copyText(text);  // before releasing, in case text is our own
  if (owned) delete[] message;
  message = copy;
  owned = true;
}

// An owned text dies with other, so it has to be copied. A referenced one can be shared by
// pointer, which needs no allocation.
void Exception::shareMessage(const Exception& other) {
  if (other.owned)
    setMessage(other.message);
  else
    referMessage(other.message);
}

// The text must outlive this object, since only the pointer is kept. The cast merely fits the type
// of the field: with owned false the text is never freed here.
void Exception::referMessage(const char* text) {
  if (owned) delete[] message;
  message = const_cast<char*>(text);
  owned = false;
}

Interrupt::Interrupt() : Exception(VD_MSG_INTERRUPT) {}

// Refers to the message text instead of copying it, because a heap allocation may well fail at
// this point.
OutOfMemoryException::OutOfMemoryException() { referMessage(VD_GetMessageString(VD_MSG_OUT_OF_MEMORY)); }

OutOfMemoryException::OutOfMemoryException(const OutOfMemoryException& other) : Exception() { shareMessage(other); }

OutOfMemoryException& OutOfMemoryException::operator=(const OutOfMemoryException& other) {
  if (this != &other) shareMessage(other);
  return *this;
}

NullPointerException::NullPointerException() : Exception(VD_MSG_NULL_POINTER) {}

NullPointerException::NullPointerException(const std::string& text) : Exception(text) {}

InvalidArgumentException::InvalidArgumentException() : Exception(VD_MSG_INVALID_ARGUMENT) {}

InvalidArgumentException::InvalidArgumentException(const char* what)
    : Exception(formatMessage(VD_MSG_INVALID_ARGUMENT_WHAT, what ? what : "")) {}

UnimplementedException::UnimplementedException() : Exception(VD_MSG_UNIMPLEMENTED) {}

UnimplementedException::UnimplementedException(const char* what)
    : Exception(formatMessage(VD_MSG_UNIMPLEMENTED_WHAT, what ? what : "")) {}

UnimplementedException::UnimplementedException(const char* file, int line)
    : Exception(formatMessage(VD_MSG_UNIMPLEMENTED_AT, file ? file : "", line)) {}

IOException::IOException() : Exception(VD_MSG_IO), ioType(static_cast<IOExceptionType>(0)) {}

// buildMsg reads ioType, which is initialized only after the base class, so the message is
// composed in the body and not passed to the Exception constructor.
IOException::IOException(IOExceptionType t) : ioType(t) {
  setMessage((text(VD_MSG_IO) + " " + buildMsg()).c_str());
  display();
}

IOException::IOException(const char* s, IOExceptionType t) : ioType(t) {
  setMessage((buildMsg() + " " + (s ? s : "")).c_str());
  display();
}

std::string IOException::buildMsg() const {
  switch (static_cast<int32_t>(ioType)) {
    case 1: return text(VD_MSG_IO_READ);
    case 2: return text(VD_MSG_IO_WRITE);
    case 3: return text(VD_MSG_IO_OPEN);
    case 4: return text(VD_MSG_IO_CLOSE);
    case 5: return text(VD_MSG_IO_OTHER);
    // A value outside 1 to 5, such as the 0 set by the default constructor, adds no text of its
    // own.
    default: return std::string();
  }
}

// With show false the message is set but not displayed, which leaves the reporting to the caller.
DataFormatException::DataFormatException(bool show) : Exception() {
  setMessage(VD_GetMessageString(VD_MSG_DATA_FORMAT));
  if (show) display();
}

DataFormatException::DataFormatException(const char* s) : Exception(text(VD_MSG_DATA_FORMAT) + " " + (s ? s : "")) {}

UnsupportedVersionException::UnsupportedVersionException() : DataFormatException(true) {
  setMessage(VD_GetMessageString(VD_MSG_UNSUPPORTED_VERSION));
  display();
}

UnsupportedVersionException::UnsupportedVersionException(const char* s) : DataFormatException(true) {
  setMessage((text(VD_MSG_UNSUPPORTED_VERSION) + " " + (s ? s : "")).c_str());
  display();
}

GeometryException::GeometryException() : Exception("Geometry Exception") {}

GeometryException::GeometryException(const char* s) : Exception(s) {}

}  // namespace Vandrel
