/*
 * Takes URL texts apart, changes their parts, and checks what is printed, streamed or turned into
 * a file path. The printed text is the common ground: the stream form is that text with a count in
 * front, and a printed text has to parse back into one that prints the same. Parsing and the
 * setters follow partly different rules, for instance on letter case, so they are tested apart.
 * Converting to a path and back has to keep each character of an absolute path. The last test
 * covers percent-encoding, which works on plain strings without a URL object.
 */
#include <vandrel/file/URL.h>

#include <vandrel/file/URLUtils.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/ExpectThrow.h"

using namespace Vandrel;

namespace {

// Joins the items in stored order, with repeated names and letter case kept, so that one
// comparison checks names, values and order together.
std::string items(const URL& u) {
  std::string out;
  for (const NVPair& p : u.getQuery()) out += (out.empty() ? "" : "&") + p.name() + "=" + p.value();
  return out;
}

TEST(URL, ParsesEachPart) {
  struct Case {
    const char* text;
    // Parsing keeps the case of the text, whereas setProtocol() changes it to lower case.
    const char* protocol;
    const char* separator;
    const char* host;
    // -1 stands for no port in the text. "server:x" has a colon but no number after it and gives
    // 0, which is then printed as ":0".
    int port;
    const char* directory;
    const char* file;
    const char* query;
    URL::TYPE type;
    // Can differ from the input: backslashes come out as '/', a '?' with nothing after it is
    // dropped, and a query is printed only if there is a file.
    const char* printed;
  } cases[] = {
      {"http://server/a/b/img.jpg?x=1&y=2", "http", "://", "server", -1, "a/b", "img.jpg", "x=1&y=2", URL::URL_ABSOLUTE,
       "http://server/a/b/img.jpg?x=1&y=2"},
      {"http://server:8080/img.jpg", "http", "://", "server", 8080, "", "img.jpg", "", URL::URL_ABSOLUTE,
       "http://server:8080/img.jpg"},
      {"http://server:8080", "http", "://", "server", 8080, "", "", "", URL::URL_ABSOLUTE, "http://server:8080/"},
      {"http://server:x/f", "http", "://", "server", 0, "", "f", "", URL::URL_ABSOLUTE, "http://server:0/f"},
      {"HTTP://Host/x", "HTTP", "://", "Host", -1, "", "x", "", URL::URL_ABSOLUTE, "HTTP://Host/x"},
      {"ftp://h/d/", "ftp", "://", "h", -1, "d", "", "", URL::URL_ABSOLUTE, "ftp://h/d/"},
      // A colon after the host's '/' belongs to the path.
      {"http://host/a:b/c", "http", "://", "host", -1, "a:b", "c", "", URL::URL_ABSOLUTE, "http://host/a:b/c"},
      // The query begins at the last '?' before the first '='.
      {"http://h/a=b/c?x=1", "http", "://", "h", -1, "a=b", "c?x=1", "", URL::URL_ABSOLUTE, "http://h/a=b/c?x=1"},
      // A '?' in the host starts no query.
      {"http://h?x/a=1", "http", "://", "h?x", -1, "", "a=1", "", URL::URL_ABSOLUTE, "http://h?x/a=1"},
      {"http://h/f?a=1&b==2&c=", "http", "://", "h", -1, "", "f", "a=1&b==2&c=", URL::URL_ABSOLUTE,
       "http://h/f?a=1&b==2&c="},
      {"http://h/d/?a=1", "http", "://", "h", -1, "d", "", "a=1", URL::URL_ABSOLUTE, "http://h/d/"},
      {"dir/sub/img.jpg", "", "", "", -1, "dir/sub", "img.jpg", "", URL::URL_RELATIVE, "dir/sub/img.jpg"},
      {"x?", "", "", "", -1, "", "x", "", URL::URL_RELATIVE, "x"},
      {"", "", "", "", -1, "", "", "", URL::URL_RELATIVE, ""},
      {"file:///C|/data/img.jpg", "file", "://", "", -1, "C:/data", "img.jpg", "", URL::URL_ABSOLUTE,
       "file:///C:/data/img.jpg"},
      {"file://server/share/img.jpg", "file", "://", "server", -1, "share", "img.jpg", "", URL::URL_ABSOLUTE,
       "file://server/share/img.jpg"},
      {"file:C:\\data\\img.jpg", "file", ":", "C:", -1, "data", "img.jpg", "", URL::URL_ABSOLUTE,
       "file:C:/data/img.jpg"},
      {"file:C:\\img.jpg", "file", ":", "C:", -1, "", "img.jpg", "", URL::URL_ABSOLUTE, "file:C:/img.jpg"},
      {"file:///img.jpg", "file", "://", "", -1, "", "img.jpg", "", URL::URL_ABSOLUTE, "file:///img.jpg"},
      // A file URL has no query: the '?' stays in the file name.
      {"FILE:///tmp/a.tif?x=1", "FILE", "://", "", -1, "tmp", "a.tif?x=1", "", URL::URL_ABSOLUTE,
       "FILE:///tmp/a.tif?x=1"},
  };
  for (const Case& c : cases) {
    const URL u(c.text);
    EXPECT_STREQ(u.getProtocol(), c.protocol) << c.text;
    EXPECT_STREQ(u.getProtocolSeparator(), c.separator) << c.text;
    EXPECT_STREQ(u.getHost(), c.host) << c.text;
    EXPECT_EQ(u.getPort(), c.port) << c.text;
    EXPECT_STREQ(u.getDirectory(), c.directory) << c.text;
    EXPECT_STREQ(u.getFile(), c.file) << c.text;
    EXPECT_EQ(items(u), c.query) << c.text;
    EXPECT_EQ(u.getType(), c.type) << c.text;
    EXPECT_EQ(u.toString(), c.printed) << c.text;
    EXPECT_EQ(URL(u.toString().c_str()).toString(), c.printed) << c.text;  // printed texts read back
  }
  EXPECT_EQ(URL(static_cast<const char*>(nullptr)).toString(), "");
  // An untouched object is URL_EMPTY, while one parsed from "" is URL_RELATIVE.
  EXPECT_EQ(URL().getType(), URL::URL_EMPTY);
}

TEST(URL, AssigningATextReplacesEverything) {
  // Each part is filled first, so anything the assignment failed to reset would show up beside
  // "g".
  URL u("http://old:81/d/f?k=v");
  u = "g";
  EXPECT_STREQ(u.getHost(), "");
  EXPECT_EQ(u.getPort(), -1);
  EXPECT_STREQ(u.getDirectory(), "");
  EXPECT_TRUE(u.getQuery().empty());
  EXPECT_EQ(u.toString(), "g");
}

TEST(URL, QueryItemsWithoutEqualsAreMalformed) {
  // Empty items count as malformed as well: "a=1&" ends in one and "x=1&&y=2" has one in the
  // middle.
  for (const char* text : {"http://host/a?b", "http://h/f?a&b=c", "http://h/f?a=1&", "rel?x=1&&y=2"})
    EXPECT_THROW_MSG(URL u(text), MalformedURLException, std::string("Malformed URL: ") + text);
  // What was parsed before the failing item stays.
  URL u;
  // The assignment is not rolled back: the file name and the first item are already in place when
  // "bad" throws.
  EXPECT_THROW(u = "http://h/f?x=1&bad", MalformedURLException);
  EXPECT_STREQ(u.getFile(), "f");
  EXPECT_EQ(items(u), "x=1");

  EXPECT_STREQ(MalformedURLException().what(), "Malformed URL");
  EXPECT_STREQ(MalformedURLException(std::string("s")).what(), "Malformed URL: s");
  // Null is treated as an empty text, so the colon stays; only the constructor without arguments
  // leaves it out.
  EXPECT_STREQ(MalformedURLException(static_cast<const char*>(nullptr)).what(), "Malformed URL: ");
  EXPECT_STREQ(MalformedURLException(URL("a/b")).what(), "Malformed URL: a/b");
  const Exception& base = MalformedURLException("c");
  EXPECT_STREQ(base.what(), "Malformed URL: c");
}

TEST(URL, SettersAndPrinting) {
  URL u;
  u.setProtocol("HTTP");
  EXPECT_STREQ(u.getProtocol(), "http");
  EXPECT_STREQ(u.getProtocolSeparator(), "://");
  // A protocol alone does not make the URL absolute; setting the host does.
  EXPECT_EQ(u.getType(), URL::URL_EMPTY);
  u.setHost("Server");
  EXPECT_STREQ(u.getHost(), "server");
  EXPECT_EQ(u.getType(), URL::URL_ABSOLUTE);
  u.setPort(8080);
  u.setDirectory("a/b");
  u.setFile("img.jpg");
  u.addQuery({NVPair("n", "1"), NVPair("m", "2")});
  EXPECT_EQ(u.toString(), "http://server:8080/a/b/img.jpg?n=1&m=2");
  // A negative port is stored as -1, which also removes it from the printed text.
  u.setPort(-7);
  EXPECT_EQ(u.getPort(), -1);
  EXPECT_EQ(u.toString(), "http://server/a/b/img.jpg?n=1&m=2");
  u.setFile(nullptr);
  EXPECT_EQ(u.toString(), "http://server/a/b/");  // no file, no query

  // An unlisted protocol brings no separator of its own, so the one set by "http" stays in place.
  u.setProtocol("gopher");
  EXPECT_STREQ(u.getProtocolSeparator(), "://");  // kept
  u.setProtocol("file");
  EXPECT_STREQ(u.getProtocolSeparator(), ":/");
  u.setProtocol("mailto");
  EXPECT_STREQ(u.getProtocolSeparator(), ":");
  u.setProtocolSeparator(nullptr);
  EXPECT_STREQ(u.getProtocolSeparator(), "");
  // The host is still "server", but without a protocol it neither counts for the type nor is
  // printed.
  u.setProtocol(nullptr);
  EXPECT_EQ(u.getType(), URL::URL_RELATIVE);
  EXPECT_EQ(u.toString(), "a/b/");
  u.setDirectory(nullptr);
  EXPECT_EQ(u.getType(), URL::URL_EMPTY);
  EXPECT_EQ(u.toString(), "");

  EXPECT_TRUE(URL("http://h/f") == URL("http://h/f"));
  EXPECT_FALSE(URL("http://h/f") == URL("http://H/f"));
}

TEST(URL, QueryNamesMatchExactly) {
  URL u("http://h/f?Size=10&size=20&Other=x&Size=30");
  EXPECT_STREQ(u.getValue("Size"), "10");
  EXPECT_STREQ(u.getValue("size"), "20");
  // A missing name gives null, which callers can tell from an item with an empty value.
  EXPECT_EQ(u.getValue("SIZE"), nullptr);
  EXPECT_EQ(u.getValue(nullptr), nullptr);
  // Both "Size" items go, although getValue() reaches only the first; "size" is another name and
  // stays.
  u.removeQueryItems("Size");
  u.removeQueryItems(nullptr);
  EXPECT_EQ(items(u), "size=20&Other=x");
  // False turns the names to upper case and true to lower case; the values are not touched.
  u.normalizeQueryNames(false);
  EXPECT_EQ(items(u), "SIZE=20&OTHER=x");
  u.normalizeQueryNames(true);
  EXPECT_STREQ(u.getValue("other"), "x");
  u.clearQuery();
  EXPECT_EQ(u.toString(), "http://h/f");

  NVPair p("Name", "v");
  EXPECT_EQ(p.toString(), "Name=v");
  p.setValue(std::string("a\0b", 3));
  EXPECT_EQ(p.value(), "a");
  p.setValue(static_cast<const char*>(nullptr));
  EXPECT_EQ(p.value(), "");
  p.normalizeName(true);
  // The conversion gives the element type of a std::map from string to string, so an item can be
  // inserted into one.
  const std::pair<const std::string, std::string> kv = p;
  EXPECT_EQ(kv.first, "name");
  EXPECT_EQ(NVPair().toString(), "=");
}

TEST(URL, WrittenAsItsCountedText) {
  const URL u("http://server:8080/a/img.jpg?n=1");
  for (Endian order : {ENDIAN_BIG, ENDIAN_LITTLE}) {
    std::ostringstream out;
    VD_saveTo(out, u, order);
    const std::string text = u.toString();
    const std::string bytes = out.str();
    ASSERT_EQ(bytes.size(), 4 + text.size() + 1);
    // The count includes the closing zero: this text has 32 characters, so the count is 33, stored
    // as 00 00 00 21. The bytes are the same for both orders asked for, highest byte first.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\0", 3) + static_cast<char>(text.size() + 1));
    EXPECT_EQ(bytes.substr(4), text + '\0');

    std::istringstream in(bytes);
    // Starts with other contents, so a part left over from before the load would break the
    // comparison.
    URL back("ftp://left/over?x=1");
    VD_loadFrom(in, &back, order);
    EXPECT_TRUE(back == u);
    EXPECT_EQ(back.getPort(), 8080);
  }
  // The count promises nine bytes but only four follow. The explicit length is needed because the
  // text starts with zero bytes.
  std::istringstream shortStream(std::string("\0\0\0\x09http", 8));
  URL target;
  EXPECT_THROW(VD_loadFrom(shortStream, &target, ENDIAN_BIG), IOException);
  // The count is close to 4 GiB with four bytes behind it. It has to end in an IOException, not in
  // a failed allocation.
  std::istringstream huge(std::string("\xff\xff\xff\xf0http", 8));
  EXPECT_THROW(VD_loadFrom(huge, &target, ENDIAN_BIG), IOException);
  // All five promised bytes are there, so reading succeeds and the error comes from parsing
  // "?a&b".
  std::istringstream malformed(std::string("\0\0\0\x05?a&b\0", 9));
  EXPECT_THROW(VD_loadFrom(malformed, &target, ENDIAN_BIG), MalformedURLException);
}

TEST(URL, FileSpecificationConversions) {
  struct ToFile {
    const char* url;
    const char* path;
  } toFile[] = {
      {"file:///tmp/a.tif", "/tmp/a.tif"},
      {"file:///img.jpg", "/img.jpg"},
      {"file:///", "/"},
      {"file://server/share/img.jpg", "server/share/img.jpg"},
      {"file:C:\\data\\img.jpg", "C:/data/img.jpg"},
      {"file:///C|/data/img.jpg", "/C:/data/img.jpg"},
  };
  for (const ToFile& c : toFile) EXPECT_STREQ(FileSpecification(URL(c.url)).c_str(), c.path) << c.url;

  URL built;
  built.setProtocol("file");
  built.setDirectory("/data/sub");
  built.setFile("img.jpg");
  EXPECT_STREQ(FileSpecification(built).c_str(), "/data/sub/img.jpg");
  // A missing leading '/' is added, but the trailing one is kept and the joining one follows it,
  // hence the double slash.
  built.setDirectory("d/");
  EXPECT_STREQ(FileSpecification(built).c_str(), "/d//img.jpg");

  // The conversion compares the protocol with letter case, so "FILE" is refused here although
  // parsing treats it as a file URL.
  for (const char* other : {"ftp://h/a.tif", "FILE:///tmp/a.tif", "a.tif"})
    EXPECT_THROW_MSG(FileSpecification f{URL(other)}, InvalidArgumentException,
                     ::testing::HasSubstr(VD_GetMessageString(VD_MSG_URL_NOT_FILE)));

  const URL fromFile{FileSpecification("/tmp/a.tif")};
  EXPECT_EQ(fromFile.toString(), "file:///tmp/a.tif");
  EXPECT_STREQ(fromFile.getDirectory(), "tmp");
  EXPECT_STREQ(fromFile.getHost(), "");
  EXPECT_EQ(fromFile.getType(), URL::URL_ABSOLUTE);
  // Each path goes through the object directly and again through its printed text. Blanks stay as
  // they are, and "?y=1&z" survives because a file URL has no query.
  for (const char* path :
       {"/", "/tmp/a.tif", "/a.tif", "/very/deep/dir/f", "/d/a b.tif", "/d/x?y=1&z.tif", "/d/a.tif.tif"}) {
    const URL u{FileSpecification(path)};
    EXPECT_STREQ(FileSpecification(u).c_str(), path);
    EXPECT_STREQ(FileSpecification(URL(u.toString().c_str())).c_str(), path) << u.toString();
  }
  // A relative path is taken from the root.
  EXPECT_EQ(URL(FileSpecification("d/a.tif")).toString(), "file:///d/a.tif");
  EXPECT_EQ(URL(FileSpecification("a.tif")).toString(), "file:///a.tif");
}

TEST(URLUtils, EncodeAndUnencode) {
  EXPECT_EQ(URLUtils::encode("a b%"), "a%20b%25");
  EXPECT_EQ(URLUtils::encode(" \"#%<>[\\]^`{|}~"), "%20%22%23%25%3C%3E%5B%5C%5D%5E%60%7B%7C%7D%7E");
  EXPECT_EQ(URLUtils::encode("az09-_.!*'()/?&=+\x01\x7f\xe9"), "az09-_.!*'()/?&=+\x01\x7f\xe9");
  EXPECT_EQ(URLUtils::encode(nullptr), "");
  // An escape needs two hex digits in either case; otherwise the '%' stays and reading goes on
  // with the next character, so "%%41" gives "%A". The result is a std::string because "%00"
  // yields a real zero byte.
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"a%20b+c", "a b c"}, {"%41%62", "Ab"}, {"%e9%E9", "\xe9\xe9"}, {"%00x", std::string("\0x", 2)},
      {"100%", "100%"},     {"%4", "%4"},     {"%zz", "%zz"},         {"%4g", "%4g"},
      {"%%41", "%A"},       {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(URLUtils::unencode(c.in), c.out) << c.in;
  EXPECT_EQ(URLUtils::unencode(nullptr), "");
  const std::string all = " \"#%<>[\\]^`{|}~ plain";
  EXPECT_EQ(URLUtils::unencode(URLUtils::encode(all.c_str()).c_str()), all);
}

}  // namespace
