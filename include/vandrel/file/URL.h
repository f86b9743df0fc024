// The parsed form of a resource location, and the exception for a query that cannot be split.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <vandrel/common/Exception.h>
#include <vandrel/common/Export.h>
#include <vandrel/common/Serializable.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/file/NVPair.h>

namespace Vandrel {

/// protocol, separator, host, port, directory, file and query items, printed back as text,
/// compared by that text and serialized as that text. Parsing decodes nothing (see URLUtils).
class VD_API URL : public Serializable {
 public:
  enum TYPE : int32_t {
    URL_RELATIVE = 1,  ///< no protocol with host; a directory or file may be set
    URL_ABSOLUTE = 2,  ///< protocol and host; every parsed text with a protocol
    URL_EMPTY = 3,     ///< nothing set
  };

  URL();
  /// Parses text; a null text is the empty text. Throws MalformedURLException for a query item
  /// without '='.
  URL(const char* text);
  URL(const URL&) = default;
  URL& operator=(const URL&) = default;
  /// A "file" URL for the specification: file:///tmp/a.tif for /tmp/a.tif. A relative path is taken
  /// from the root.
  URL(const FileSpecification& f);
  virtual ~URL();

  /// Replaces every field by those parsed from text (a null text is the empty text). Throws
  /// MalformedURLException for a query item without '='; the fields and items parsed before it stay.
  URL& operator=(const char* text);
  /// The two texts of toString are equal.
  bool operator==(const URL& other) const;

  const char* getProtocol() const { return protocol.c_str(); }
  const char* getHost() const { return host.c_str(); }
  const char* getDirectory() const { return directory.c_str(); }
  const char* getFile() const { return file.c_str(); }
  const char* getProtocolSeparator() const { return protocolSeparator.c_str(); }
  int getPort() const { return port; }
  const std::vector<NVPair>& getQuery() const { return query; }
  TYPE getType() const { return type; }

  /// Stored in lower case; "http" and "ftp" get the separator "://", "file" ":/", "mailto" ":";
  /// other protocols keep the separator held before.
  void setProtocol(const char* p);
  /// Stored in lower case.
  void setHost(const char* h);
  /// Any negative value is stored as -1 (no port).
  void setPort(int p);
  void setDirectory(const char* d);
  void setFile(const char* f);
  /// Does not change the type.
  void setProtocolSeparator(const char* s);

  /// The URL as text; a URL without a file prints no query.
  std::string toString() const;

  void addQuery(const std::vector<NVPair>& items);
  /// Removes every item named exactly name (case-sensitive); null does nothing.
  void removeQueryItems(const char* name);
  /// The value of the first item named exactly name (case-sensitive), or null. Valid until the
  /// query changes.
  const char* getValue(const char* name) const;
  /// Every item's name in lower case (true) or upper case (false).
  void normalizeQueryNames(bool lower);
  void clearQuery() { query.clear(); }

 protected:
  void updateType();
  /// The counted string of toString().
  void saveTo(std::ostream& out, Endian order) const override;
  /// Reads a counted string and parses it.
  void loadFrom(std::istream& in, Endian order) override;

 private:
  void parse(const char* text);
  void parseFileLocation(const std::string& s, std::size_t i);

  std::string protocol;
  std::string host;
  int32_t port = -1;
  std::string directory;
  std::string file;
  std::string protocolSeparator;
  std::vector<NVPair> query;
  TYPE type = URL_EMPTY;
};

/// A URL text that cannot be parsed.
class VD_API MalformedURLException : public Exception {
 public:
  /// "Malformed URL".
  MalformedURLException();
  /// "Malformed URL: " followed by the text.
  MalformedURLException(const char* s);
  MalformedURLException(const std::string& s);
  MalformedURLException(const URL& u);
  MalformedURLException(const MalformedURLException&) = default;
  MalformedURLException& operator=(const MalformedURLException&) = default;
};

}  // namespace Vandrel
