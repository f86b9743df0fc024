/*
 * Splits URL text into protocol, host, port, directory, file and query items, and puts it together
 * again. parse fills the fields and hands "file" URLs to parseFileLocation, because their host and
 * drive letters follow other rules; toString goes the opposite way and lets `type` decide whether
 * the protocol and host appear. Comparison and saving both work on the text of toString, and
 * loading parses that text again. The conversions to and from FileSpecification swap '/' with the
 * platform's separator.
 */
#include <vandrel/file/URL.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include <vandrel/util/StringUtils.h>

#include "common/StreamCodec.h"

namespace Vandrel {

namespace {

constexpr std::size_t npos = std::string::npos;
constexpr char kSep = FileSpecification::SEPARATOR;

// The atoi reading of a port (white space, sign, digits), held within the range of int.
int32_t readPort(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  // Capping at 2^32 in each round keeps v * 10 from overflowing however many digits follow;
  // 99999999999 ends as INT32_MAX. Text without digits reads as 0.
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) v = std::min<long long>(v * 10 + (s[i] - '0'), 1LL << 32);
  if (negative) v = -v;
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

std::string replaced(std::string s, char from, char to) {
  std::replace(s.begin(), s.end(), from, to);
  return s;
}

}  // namespace

URL::URL() = default;

URL::URL(const char* text) { parse(text); }

// The directory is what precedes the file name, less the separator between them: "/tmp/a.tif"
// gives "/tmp", then "tmp". The type is set directly because updateType asks for a host, which a
// local path lacks.
URL::URL(const FileSpecification& f)
    : protocol("file"), port(-1), file(f.getFileName()), protocolSeparator("://"), type(URL_ABSOLUTE) {
  const std::string path = f.c_str();
  const std::size_t at = path.rfind(file);
  if (at != npos && at > 0) directory = replaced(path.substr(0, at - 1), kSep, '/');
#if !defined(_WIN32)
  // The root is the empty host: /tmp/a.tif is file:///tmp/a.tif.
  if (!directory.empty() && directory[0] == '/') directory.erase(0, 1);
#endif
}

URL::~URL() = default;

URL& URL::operator=(const char* text) {
  parse(text);
  return *this;
}

bool URL::operator==(const URL& other) const { return toString() == other.toString(); }

// The known protocols bring their own separator; for others the present one is kept.
void URL::setProtocol(const char* p) {
  protocol = StringUtils::toLower(p);
  if (protocol == "http" || protocol == "ftp")
    protocolSeparator = "://";
  else if (protocol == "file")
    protocolSeparator = ":/";
  else if (protocol == "mailto")
    protocolSeparator = ":";
  updateType();
}

// Folds the host to lower case, while parse stores it as written.
void URL::setHost(const char* h) {
  host = StringUtils::toLower(h);
  updateType();
}

// Any negative number becomes -1, the value for which toString writes no port.
void URL::setPort(int p) { port = p < 0 ? -1 : p; }

void URL::setDirectory(const char* d) {
  directory = d ? d : "";
  updateType();
}

void URL::setFile(const char* f) {
  file = f ? f : "";
  updateType();
}

void URL::setProtocolSeparator(const char* s) { protocolSeparator = s ? s : ""; }

// The setters for protocol, host, directory and file call this after their change. Port and
// separators have no influence on the type.
void URL::updateType() {
  if (!protocol.empty() && !host.empty())
    type = URL_ABSOLUTE;
  else if (!directory.empty() || !file.empty())
    type = URL_RELATIVE;
  else
    type = URL_EMPTY;
}

std::string URL::toString() const {
  std::string out;
  if (type == URL_EMPTY) return out;
  if (type == URL_ABSOLUTE) {
    out += protocol;
    out += protocolSeparator;
    out += host;
    if (port != -1) {
      out += ':';
      out += StringUtils::itoa(port);
    }
    out += '/';
  }
  if (!directory.empty()) {
    out += directory;
    out += '/';
  }
  // The query belongs to the file: without a file name its items are left out of the text.
  if (!file.empty()) {
    out += file;
    for (std::size_t k = 0; k < query.size(); ++k) {
      out += k == 0 ? '?' : '&';
      out += query[k].toString();
    }
  }
  return out;
}

void URL::addQuery(const std::vector<NVPair>& items) { query.insert(query.end(), items.begin(), items.end()); }

void URL::removeQueryItems(const char* name) {
  if (name == nullptr) return;
  query.erase(std::remove_if(query.begin(), query.end(), [name](const NVPair& p) { return p.name() == name; }),
              query.end());
}

// If a name occurs several times, the first item wins. Null means that there is no such item.
const char* URL::getValue(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const NVPair& p : query)
    if (p.name() == name) return p.value().c_str();
  return nullptr;
}

void URL::normalizeQueryNames(bool lower) {
  for (NVPair& p : query) p.normalizeName(lower);
}

// The byte order is ignored, as a counted string has a fixed one.
void URL::saveTo(std::ostream& out, Endian) const { codec::writeCountedString(out, toString()); }

void URL::loadFrom(std::istream& in, Endian) {
  const std::string text = codec::readCountedString(in);
  *this = text.c_str();
}

void URL::parse(const char* text) {
  // Assigning a text replaces the whole URL: nothing of what it held before survives.
  *this = URL();
  const std::string s = text ? text : "";
  std::size_t i = 0;
  const std::size_t colon = s.find(':');
  if (colon == npos) {
    // This call recomputes the type, so the type must be assigned after it.
    setProtocol("");
    port = -1;
    type = URL_RELATIVE;
  } else {
    type = URL_ABSOLUTE;
    protocol = s.substr(0, colon);
    i = colon + 1;
    while (i < s.size() && i < colon + 3 && s[i] == '/') ++i;
    protocolSeparator = s.substr(colon, i - colon);
    if (StringUtils::compare_no_case(protocol, "file") == 0) {
      parseFileLocation(s, i);
      return;
    }
    // Host and port. A ':' counts as the port's only before the first '/'.
    const std::size_t slash = s.find('/', i);
    const std::size_t portColon = s.find(':', i);
    if (portColon != npos && (slash == npos || portColon < slash)) {
      host = s.substr(i, portColon - i);
      port = readPort(s.substr(portColon + 1, slash == npos ? npos : slash - portColon - 1));
    } else {
      port = -1;
      host = s.substr(i, slash == npos ? npos : slash - i);
    }
    i = slash == npos ? s.size() : slash + 1;
  }

  if (i >= s.size()) {
    directory.clear();
    return;
  }
  // The query starts at the last '?' before the first '='.
  const std::size_t equals = std::min(s.find('=', i), s.size());
  std::size_t q = s.rfind('?', equals);
  // A '?' before the path, for instance in the host, does not start a query.
  if (q != npos && q < i) q = npos;
  const std::size_t pathEnd = q == npos ? s.size() : q;
  const std::size_t sl = pathEnd == 0 ? npos : s.rfind('/', pathEnd - 1);
  // A slash before i belongs to the host part, and one at i has no directory in front of it; in
  // both cases everything up to the query is the file.
  if (sl == npos || sl <= i) {
    directory.clear();
    file = s.substr(i, pathEnd - i);
  } else {
    directory = s.substr(i, sl - i);
    file = s.substr(sl + 1, pathEnd - sl - 1);
  }
  if (q == npos || q + 1 >= s.size()) return;
  // Each item is judged within its own bounds: it must hold a '=' before the next '&'.
  std::size_t start = q + 1;
  for (;;) {
    const std::size_t amp = s.find('&', start);
    const std::size_t end = amp == npos ? s.size() : amp;
    const std::size_t eq = s.find('=', start);
    if (eq == npos || eq >= end) throw MalformedURLException(s);
    query.emplace_back(s.substr(start, eq - start), s.substr(eq + 1, end - eq - 1));
    if (amp == npos) break;
    start = amp + 1;
  }
}

void URL::parseFileLocation(const std::string& s, std::size_t i) {
  bool rooted = false;
  if (i < s.size() && s[i] == '/') {
    host.clear();
    ++i;
    rooted = true;
  }
  const std::string rest = s.substr(i);
  std::string d;
  const std::size_t lastSlash = rest.rfind('/');
  if (lastSlash != npos) {
    d = rest.substr(0, lastSlash);
  } else {
    const std::size_t lastBackslash = rest.rfind('\\');
    if (lastBackslash != npos) d = replaced(rest.substr(0, lastBackslash), '\\', '/');
  }
  // A drive letter written C| reads C:.
  const std::size_t bar = d.find('|');
  // The bar must come before the first '/', or there must be none. One character replaces another,
  // so d keeps its length and the offsets into rest stay valid.
  if (bar != npos && d.find('/') > bar) d[bar] = ':';

  // d is followed in rest by one separator; `used` counts the bytes of rest taken by the host.
  std::size_t used = 0;
  if (!rooted && !d.empty()) {
    // Two leading slashes, from a path written with backslashes, are part of the host:
    // "//srv/share" is searched from 2 and gives host "//srv" and directory "share".
    const std::size_t hostEnd = d.find('/', d.find("//") != npos ? 2 : 0);
    if (hostEnd == npos) {
      host = d;
      used = d.size() + 1;
      d.clear();
    } else {
      host = d.substr(0, hostEnd);
      used = hostEnd + 1;
      d.erase(0, hostEnd + 1);
    }
  }
  directory = d;
  // The extra 1 skips the separator after d. With host "srv" used is 4, so "srv/share/a.tif" is
  // cut at 4 + 5 + 1 = 10.
  file = d.empty() ? rest.substr(used) : rest.substr(used + d.size() + 1);
  port = -1;
}

// Accepts only the exact protocol "file" and joins host, directory and file in that order, leaving
// out empty ones with their separators. Elsewhere than on Windows, directory "tmp" and file
// "a.tif" without a host become "/tmp/a.tif".
FileSpecification::FileSpecification(const URL& url) {
  if (std::strcmp(url.getProtocol(), "file") != 0)
    throw InvalidArgumentException(VD_GetMessageString(VD_MSG_URL_NOT_FILE));
  const std::string host = replaced(url.getHost(), '/', kSep);
  const std::string dir = replaced(url.getDirectory(), '/', kSep);
  if (!host.empty()) path += host + kSep;
  if (!dir.empty()) path += dir + kSep;
  path += url.getFile();
#if !defined(_WIN32)
  // Without a host the path starts at the root; file:/// names the root itself.
  if (host.empty() && (path.empty() || path[0] != kSep)) path.insert(0, 1, kSep);
#endif
}

MalformedURLException::MalformedURLException() : Exception("Malformed URL") {}

MalformedURLException::MalformedURLException(const char* s)
    : Exception(std::string("Malformed URL: ") + (s ? s : "")) {}

MalformedURLException::MalformedURLException(const std::string& s) : Exception("Malformed URL: " + s) {}

MalformedURLException::MalformedURLException(const URL& u) : Exception("Malformed URL: " + u.toString()) {}

}  // namespace Vandrel
