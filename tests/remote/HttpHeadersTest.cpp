/*
 * Exercises the HTTP header parsers on literal text, with no server involved. Input goes in as a
 * pointer and a length, and for status lines, field lines and Content-Range the return value tells
 * whether the text was well formed, with results in output arguments. The Content-Range test runs
 * a table of cases; the other feeds the remaining parsers good lines and then malformed ones.
 */
#include "HttpHeaders.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

using namespace Vandrel::Support::Http;

namespace {

TEST(HttpHeaders, ContentRange) {
  const struct {
    const char* text;
    bool ok;
    bool unsatisfied;
    uint64_t first, last;
    bool totalKnown;
    uint64_t total;
  } cases[] = {
      {"bytes 0-16383/1234567", true, false, 0, 16383, true, 1234567},
      {" bytes  10-10/11\r\n", true, false, 10, 10, true, 11},
      {"bytes 5-9/*", true, false, 5, 9, false, 0},
      {"bytes */0", true, true, 0, 0, true, 0},
      {"bytes 0-18446744073709551614/18446744073709551615", true, false, 0, 18446744073709551614u, true,
       18446744073709551615u},
      {"bytes */*", false, false, 0, 0, false, 0},
      {"bytes 10-5/100", false, false, 0, 0, false, 0},
      {"bytes 0-100/100", false, false, 0, 0, false, 0},  // the last byte past the end
      {"bytes 0-18446744073709551616/*", false, false, 0, 0, false, 0},
      {"bytes -5/100", false, false, 0, 0, false, 0},
      {"bytes 1-2-3/100", false, false, 0, 0, false, 0},
      {"bytes 0-1/1x", false, false, 0, 0, false, 0},
      {"items 0-1/2", false, false, 0, 0, false, 0},
      {"bytes0-1/2", false, false, 0, 0, false, 0},
      {"", false, false, 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    ContentRange r;
    ASSERT_EQ(parseContentRange(c.text, std::strlen(c.text), r), c.ok) << c.text;
    // Refused text ends here: the remaining columns of such a row are fillers, and nothing is
    // asserted about what r holds after a failure.
    if (!c.ok) continue;
    EXPECT_EQ(r.unsatisfied, c.unsatisfied) << c.text;
    EXPECT_EQ(r.first, c.first) << c.text;
    EXPECT_EQ(r.last, c.last) << c.text;
    EXPECT_EQ(r.totalKnown, c.totalKnown) << c.text;
    EXPECT_EQ(r.total, c.total) << c.text;
  }
}

TEST(HttpHeaders, StatusAndFieldLines) {
  int status = 0;
  const std::string ok = "HTTP/1.1 206 Partial Content\r\n";
  EXPECT_TRUE(parseStatusLine(ok.data(), ok.size(), status));
  EXPECT_EQ(status, 206);
  const std::string h2 = "HTTP/2 404\r\n";
  EXPECT_TRUE(parseStatusLine(h2.data(), h2.size(), status));
  EXPECT_EQ(status, 404);
  for (const char* bad : {"HTTP/1.1 2066 x", "HTTP/1.1 20", "HTTP/1.1", "http/1.1 200 OK", "Content-Length: 5"})
    EXPECT_FALSE(parseStatusLine(bad, std::strlen(bad), status)) << bad;

  std::string name, value;
  // The name comes back in lower case without the blanks before the colon. The split is at the
  // first colon, so the one inside the quoted value survives, as do the quotes.
  const std::string line = "ETag :  \"abc:1\" \r\n";
  ASSERT_TRUE(splitHeaderLine(line.data(), line.size(), name, value));
  EXPECT_EQ(name, "etag");
  EXPECT_EQ(value, "\"abc:1\"");
  for (const char* bad : {"\r\n", ": x", "no colon", "two words: x"})
    EXPECT_FALSE(splitHeaderLine(bad, std::strlen(bad), name, value)) << bad;

  // Seconds become milliseconds, capped at one hour: 99999999 gives 3600000. The date form gives
  // -1.
  EXPECT_EQ(parseRetryAfter("3", 1), 3000);
  EXPECT_EQ(parseRetryAfter("99999999", 8), 3600 * 1000);
  const char* date = "Wed, 21 Oct 2015 07:28:00 GMT";
  EXPECT_EQ(parseRetryAfter(date, std::strlen(date)), -1);
}

}  // namespace
