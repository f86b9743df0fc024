// URL texts from outside: arbitrary bytes parsed and printed, and URLs built from restricted fields
// that must read back field for field from their printed text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <vandrel/file/URL.h>

using namespace Vandrel;

namespace {

// Bytes taken from the input one at a time; zeros once it runs out.
struct Input {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  uint8_t next() { return at < size ? data[at++] : 0; }
  bool done() const { return at >= size; }
};

// A short text over the alphabet, never empty when nonEmpty.
std::string word(Input& in, const char* alphabet, std::size_t alphabetSize, bool nonEmpty) {
  std::string s;
  const std::size_t n = in.next() % 6 + (nonEmpty ? 1 : 0);
  for (std::size_t k = 0; k < n; ++k) s += alphabet[in.next() % alphabetSize];
  return s;
}

void check(bool ok) {
  if (!ok) std::abort();
}

void roundTrip(Input& in) {
  static const char kLower[] = "abcdefghijklmnopqrstuvwxyz";
  static const char kHost[] = "abcxyz019.-";
  static const char kPath[] = "abAB09._-~%+@!$;,";  // no '/', ':', '?', '=', '&'
  static const char kValue[] = "ab09=?/.:";         // may hold '=', '?', '/' and (absolute only) ':'
  const uint8_t flags = in.next();
  const bool absolute = flags & 1;
  URL u;
  std::string protocol, host;
  int port = -1;
  if (absolute) {
    protocol = word(in, kLower, 26, true);
    if (protocol == "file") protocol = "filex";
    host = word(in, kHost, sizeof kHost - 1, true);
    if (flags & 2) {
      const int high = in.next();
      port = (high << 8) | in.next();
    }
    u.setProtocol(protocol.c_str());
    u.setProtocolSeparator("://");
    u.setHost(host.c_str());
    u.setPort(port);
  }
  std::string directory;
  for (int levels = (flags >> 2) & 3; levels > 0; --levels)
    directory += (directory.empty() ? "" : "/") + word(in, kPath, sizeof kPath - 1, true);
  const std::string file = word(in, kPath, sizeof kPath - 1, !absolute && directory.empty());
  u.setDirectory(directory.c_str());
  u.setFile(file.c_str());
  std::vector<NVPair> items;
  if (!file.empty())
    for (int n = (flags >> 4) & 3; n > 0; --n)
      items.emplace_back(word(in, kPath, sizeof kPath - 1, false),
                         word(in, kValue, sizeof kValue - (absolute ? 1 : 2), false));
  u.addQuery(items);

  const std::string text = u.toString();
  const URL back(text.c_str());
  check(back.toString() == text);
  check(back.getProtocol() == protocol && back.getHost() == host && back.getPort() == port);
  check(back.getDirectory() == directory && back.getFile() == file);
  check(back.getQuery().size() == items.size());
  for (std::size_t k = 0; k < items.size(); ++k)
    check(back.getQuery()[k].name() == items[k].name() && back.getQuery()[k].value() == items[k].value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    Input in{data + 1, size - 1};
    roundTrip(in);
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  URL u;
  try {
    u = text.c_str();
  } catch (const MalformedURLException&) {
    return 0;
  }
  // Printing does not escape a '?' left in a directory or file name, so the printed text may read
  // back with a query item that has no '='; that must be reported, not crash.
  try {
    const URL again(u.toString().c_str());
    if (std::string(again.getProtocol()) == "file") FileSpecification{again};
  } catch (const MalformedURLException&) {
  }
  return 0;
}
