/*
 * Reads registry values as text or as a number. The readers share one helper that walks from the
 * root through the subkeys, fetches the raw bytes and builds a readable path on the way; decoding
 * is separate and touches just those bytes. The last name in the array is the value, the ones
 * before it are keys. A key or value that cannot be read ends in an exception carrying the path.
 */
#include <vandrel/util/WinUtils.h>

#include <cstdint>
#include <memory>
#include <new>

#include <vandrel/common/Exception.h>

#include "common/MessageFormat.h"
#include "platform/platform.h"
#include "util/RegistryValue.h"

namespace Vandrel {

namespace registry {

std::string decodeText(const char* data, std::size_t size) {
  std::size_t end = 0;
  while (end < size && data[end] != '\0') ++end;
  // One line ending is removed: "ab\r\n" gives "ab", and "ab\n\n" keeps its first newline. A lone
  // '\r' at the end stays.
  if (end > 0 && data[end - 1] == '\n') {
    --end;
    if (end > 0 && data[end - 1] == '\r') --end;
  }
  return std::string(data, end);
}

bool decodeNumber(const char* data, std::size_t size, uint32_t& value) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t i = 0;
  while (i < size && blank(data[i])) ++i;
  const std::size_t first = i;
  uint64_t v = 0;
  for (; i < size && data[i] >= '0' && data[i] <= '9'; ++i) {
    v = v * 10 + static_cast<uint64_t>(data[i] - '0');
    // Checking after every digit keeps v far below the 64-bit limit however long the input is.
    // 4294967295 passes; 4294967296 fails at its last digit.
    if (v > UINT32_MAX) return false;
  }
  if (i == first) return false;
  while (i < size && blank(data[i])) ++i;
  // Anything but blanks behind the digits fails, a zero byte included. value is written only on
  // success, so a failed call leaves the caller's variable alone.
  if (i != size) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace registry

namespace {

const char* rootName(HKEY root) {
  struct Root {
    HKEY key;
    const char* name;
  } const roots[] = {
      {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},     {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
      {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},   {HKEY_USERS, "HKEY_USERS"},
      {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"}, {HKEY_DYN_DATA, "HKEY_DYN_DATA"},
  };
  for (const Root& r : roots)
    if (r.key == root) return r.name;
  return nullptr;
}

// Closes the key on every way out, including the exceptions thrown by fail.
struct KeyCloser {
  void operator()(platform::RegistryKey* key) const { platform::closeRegistryKey(key); }
};
using Key = std::unique_ptr<platform::RegistryKey, KeyCloser>;

[[noreturn]] void fail(const std::string& path) { throw Exception(formatMessage(VD_MSG_REGISTRY, path.c_str())); }

// The value's bytes; `path` becomes the readable path of the value.
std::string readValue(HKEY root, const char** names, unsigned long n, std::string& path) {
  const char* name = rootName(root);
  path = name ? name : "[unknown HKEY]";
  if (n == 0) fail(path);  // no value name at all
  if (names == nullptr) throw NullPointerException();
  Key key(platform::openRegistryRoot(name));
  // Stops before the last name, which is the value. n is at least 1 here.
  for (unsigned long i = 0; i + 1 < n; ++i) {
    // The path grows before the key is opened, so a failure names the key that was missing.
    // HKEY_CURRENT_USER with "A" and "B" ends as HKEY_CURRENT_USER\A\B.
    path += '\\';
    path += names[i] ? names[i] : "";
    Key sub(platform::openRegistryKey(key.get(), names[i]));
    if (!sub) fail(path);
    // The parent is closed here, after the subkey was opened through it.
    key = std::move(sub);
  }
  const char* valueName = names[n - 1];
  path += '\\';
  path += valueName ? valueName : "";
  std::size_t size = 0;
  if (!platform::registryValueSize(key.get(), valueName, size) || size > registry::kMaxValueBytes) fail(path);
  // An empty value still gets a one-byte buffer. The nothrow form returns null on failure, which
  // the next line turns into an exception.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[size > 0 ? size : 1]);
  if (!buffer) throw NullPointerException();
  if (!platform::readRegistryValue(key.get(), valueName, buffer.get(), size)) fail(path);
  return std::string(buffer.get(), size);
}

}  // namespace

std::string WinUtils::extractRegistryText(HKEY root, const char** names, unsigned long n) {
  std::string path;
  const std::string bytes = readValue(root, names, n, path);
  return registry::decodeText(bytes.data(), bytes.size());
}

unsigned long WinUtils::extractRegistryULong(HKEY root, const char** names, unsigned long n) {
  std::string path;
  const std::string bytes = readValue(root, names, n, path);
  uint32_t value = 0;
  // readValue has filled path by now, so the message names the value whose text is not a number.
  if (!registry::decodeNumber(bytes.data(), bytes.size(), value)) fail(path);
  return value;
}

void WinUtils::setRegistryDirectory(const std::string& dir) { platform::setRegistryDirectory(dir); }

std::string WinUtils::getRegistryDirectory() { return platform::registryDirectory(); }

}  // namespace Vandrel
