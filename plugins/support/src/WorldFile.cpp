#include <vandrel/support/WorldFile.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vandrel/common/Exception.h>
#include <vandrel/support/OutputFile.h>

namespace Vandrel {
namespace Support {

namespace {

// A world file is six short lines; anything much longer is some other file.
constexpr std::size_t kMaxWorldFileBytes = 4096;
// A WKT rarely passes a few kilobytes; a bigger ".prj" is no CRS of ours.
constexpr std::size_t kMaxPrjFileBytes = 64 * 1024;

bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The next number of text from pos on, skipping white space before it; false when there is none
// or it is not finite. Read in the "C" notation whatever the locale.
bool nextNumber(const std::string& text, std::size_t& pos, double& value) {
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  if (pos < text.size() && text[pos] == '+') ++pos;
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  const std::from_chars_result r = std::from_chars(first, last, value);
  if (r.ec != std::errc() || r.ptr == first) return false;
  // A number ends at white space or at the end of the text ("1.5x" is not a number).
  if (r.ptr != last && !isSpace(*r.ptr)) return false;
  pos = static_cast<std::size_t>(r.ptr - text.data());
  return std::isfinite(value);
}

// The first bytes of a regular file, or false when it is not one or cannot be read.
bool readSmallFile(const std::string& path, std::string& text, std::size_t limit = kMaxWorldFileBytes) {
  // Opened without blocking and checked on the open file, so that a FIFO of that name (even one
  // that replaces the file between a check and the open) never stalls the reader.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool read = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  text.assign(limit + 1, '\0');
  std::size_t n = 0;
  while (read && n < text.size()) {
    const ssize_t got = ::read(fd, &text[n], text.size() - n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      read = got == 0;
      break;
    }
    n += std::size_t(got);
  }
  ::close(fd);
  text.resize(n);
  return read && n <= limit;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool parseWorldFile(const std::string& text, GeoInfo& geo) {
  double v[6];
  std::size_t pos = 0;
  for (double& x : v)
    if (!nextNumber(text, pos, x)) return false;
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  if (pos != text.size()) return false;
  // Lines: x scale, y change per column, x change per row, y scale (negative when north is up),
  // then the centre of the upper-left pixel. GeoInfo's yres counts down the image.
  geo = GeoInfo(v[0], -v[3], _point<double>(v[4], v[5], 0.0), v[2], v[1]);
  return true;
}

bool readWorldFile(const FileSpecification& image, const std::vector<std::string>& suffixes, GeoInfo& geo) {
  for (const std::string& suffix : suffixes) {
    std::vector<std::string> spellings{suffix};
    if (upper(suffix) != suffix) spellings.push_back(upper(suffix));
    for (const std::string& s : spellings) {
      FileSpecification candidate(image);
      candidate.replaceSuffix(s.c_str());
      std::string text;
      if (readSmallFile(candidate, text) && parseWorldFile(text, geo)) return true;
    }
  }
  return false;
}

std::string worldFileText(const GeoInfo& geo) {
  const _point<double>& ul = geo.getULeft();
  // Shortest text that reads back to the same double, in the "C" notation whatever the locale.
  std::string text;
  for (double v : {geo.getXres(), geo.getYrot(), geo.getXrot(), -geo.getYres(), ul.x, ul.y}) {
    char number[32];
    const std::to_chars_result r = std::to_chars(number, number + sizeof number, v);
    text.append(number, r.ec == std::errc() ? r.ptr : number);
    text += '\n';
  }
  return text;
}

void writeWorldFile(const FileSpecification& file, const GeoInfo& geo) {
  const std::string text = worldFileText(geo);
  OutputFile out(file);
  out.write(text.data(), text.size());
  out.commit();
}

Crs readPrjFile(const FileSpecification& image) {
  for (const char* suffix : {"prj", "PRJ"}) {
    FileSpecification candidate(image);
    candidate.replaceSuffix(suffix);
    std::string text;
    if (!readSmallFile(candidate, text, kMaxPrjFileBytes)) continue;
    // Text only: a NUL would cut the WKT short without saying so.
    if (text.find('\0') != std::string::npos) continue;
    Crs crs = Crs::tryFromUserInput(text);
    if (!crs.empty()) return crs;
  }
  return Crs();
}

}  // namespace Support
}  // namespace Vandrel
