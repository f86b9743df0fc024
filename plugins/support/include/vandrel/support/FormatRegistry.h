#pragma once
// The formats the plug-ins read and write, each filed once with what it offers: readers with
// their suffixes and a cheap look at the first bytes, writers with their suffixes and a declared
// list of creation options checked in one place.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vandrel/common/SmartPointer.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/ByteSource.h>
#include <vandrel/support/Crs.h>
#include <vandrel/support/Export.h>

namespace Vandrel {

class ImageSourceImp;
class MetadataReader;
class URL;

namespace Support {

/// One creation option a writer declares: its name, the values it takes, its default and one
/// line of help. Values are given as text ("name=value") and checked against this.
struct VD_SUPPORT_API OptionSpec {
  enum Type : int { Bool, Int, Real, Choice, Text };

  std::string name;
  Type type = Text;
  /// The default in text form; empty when the option has none (the writer decides).
  std::string defaultValue;
  std::string help;
  std::vector<std::string> choices;  ///< Choice: the values taken, in lower case
  double min = 0, max = 0;           ///< Int and Real: the range taken, both ends included

  static OptionSpec flag(std::string name, bool byDefault, std::string help);
  static OptionSpec integer(std::string name, long long min, long long max, std::string byDefault, std::string help);
  static OptionSpec real(std::string name, double min, double max, std::string byDefault, std::string help);
  static OptionSpec choice(std::string name, std::vector<std::string> choices, std::string byDefault, std::string help);
  static OptionSpec text(std::string name, std::string byDefault, std::string help);

  /// What the option takes, for help and error texts: "yes|no", "1..22", "none|lzw|deflate", ...
  std::string values() const;
};

/// A writer's options after they were checked against its declared list. Every declared option
/// with a default has a value; the getters throw InvalidArgumentException for an undeclared name
/// (a fault of the writer, not of the caller).
class VD_SUPPORT_API WriterOptions {
 public:
  /// Whether the caller gave the option (a default does not count).
  bool given(const std::string& name) const;
  /// Whether the option has a value, given or default.
  bool has(const std::string& name) const;
  bool getBool(const std::string& name) const;
  long long getInt(const std::string& name) const;
  double getReal(const std::string& name) const;
  /// Choice values in lower case, texts as given.
  const std::string& getText(const std::string& name) const;

 private:
  friend class FormatRegistry;
  std::string writer;
  std::map<std::string, std::string> values;
  std::vector<std::string> fromCaller;
};

/// What an image file is written with, whatever its format: the georeferencing and descriptive
/// fields every writer takes where its format has room for them, and the format's own creation
/// options as name=value texts.
struct VD_SUPPORT_API WriteRequest {
  /// Georeferencing of the image written (GeoTIFF tags, or a world file beside PNG and JPEG
  /// files); all zero, the default, writes none.
  AffineTransform transform = AffineTransform(0, 0, 0, 0, 0, 0);
  /// The coordinate system of transform (GeoTIFF keys, or a ".prj" beside the world file); empty
  /// for none.
  Crs crs;
  /// The nodata value as text ("0", "-9999", "nan"); empty for none.
  std::string nodata;
  /// Metadata whose known keys (description, software, nodata, EPSG code, ...) a writer carries
  /// over; may be null. Lives as long as the writer.
  const MetadataReader* metadata = nullptr;
  /// Texts for the same keys (see the Keys of each plug-in, for instance "TIFF::IMAGEDESCRIPTION"),
  /// given directly; they win over metadata.
  std::map<std::string, std::string> tags;
  /// One text per band, from the first; empty texts and missing bands have none.
  std::vector<std::string> bandDescriptions;
  /// Creation options by name, checked against the writer's declared list.
  std::map<std::string, std::string> options;
};

/// A format a plug-in writes.
struct VD_SUPPORT_API WriterSpec {
  /// Short upper-case name, as in listings and error texts: "TIFF", "PNG".
  std::string name;
  std::string help;
  /// Suffixes taken, lower case, without the dot; matched ignoring case.
  std::vector<std::string> suffixes;
  std::vector<OptionSpec> options;
  /// Builds the writer for file; the options are checked already. May throw
  /// InvalidArgumentException for a combination of options the format cannot write.
  std::function<std::unique_ptr<ImageBuffer>(const FileSpecification& file, const WriteRequest& request,
                                             const WriterOptions& options)>
      create;
};

/// Opens a format's bytes from anywhere (a file, memory, a web server) as a source; location
/// names them in errors and is the source's location. Side files (world files and the like) are
/// looked for only when bytes->isLocal().
using OpenBytes = SmartPointer<ImageSourceImp> (*)(std::shared_ptr<ByteSource> bytes, const URL& location);

/// A format a plug-in reads.
struct VD_SUPPORT_API ReaderSpec {
  std::string name;
  /// Suffixes, lower case, without the dot; the core registry's factory is filed under each.
  std::vector<std::string> suffixes;
  /// MIME types and the format identifier the core registry's factory is filed under too.
  std::vector<std::string> mimeTypes;
  int formatID = 0;
  /// True when the first bytes (n of them: all the file has, up to kSniffBytes) look like this
  /// format. Cheap: reads nothing else and allocates nothing.
  bool (*sniff)(const unsigned char* bytes, std::size_t n) = nullptr;
  OpenBytes open = nullptr;
  /// An image kept in the file beside the main one, by its name (a slide's label); null for
  /// formats that keep none.
  SmartPointer<ImageSource> (*openNamed)(std::shared_ptr<ByteSource> bytes, const URL& location,
                                         const std::string& name) = nullptr;
};

/// The plug-ins' open calls, alike for every format: a local file (through a FileByteSource),
/// bytes from anywhere (NullPointerException for null bytes), and a copy of bytes in memory named
/// name in errors.
VD_SUPPORT_API SmartPointer<ImageSource> openSource(OpenBytes open, const FileSpecification& file);
VD_SUPPORT_API SmartPointer<ImageSource> openSource(OpenBytes open, std::shared_ptr<ByteSource> bytes,
                                                    const URL& location);
VD_SUPPORT_API SmartPointer<ImageSource> openSource(OpenBytes open, const std::string& bytes, const std::string& name);

/// What readers say about how they read a file that its user should hear of (old-style JPEG, for
/// one): the texts they file under keys ending in "::WARNING", in key order.
VD_SUPPORT_API std::vector<std::string> readerWarnings(const MetadataReader* metadata);

/// The process-wide lists of readers and writers. Filing a format under a name that is there
/// already replaces it, so each plug-in's registration can run any number of times. Safe from
/// several threads.
class VD_SUPPORT_API FormatRegistry {
 public:
  /// Bytes handed to the sniffs.
  static constexpr std::size_t kSniffBytes = 64;

  static void addWriter(WriterSpec spec);
  /// Also files a factory in ImageSourceImpRegistry under the reader's suffixes, MIME types and
  /// format identifier (again after that registry was cleared, never twice over itself), so that
  /// ImageSource(file) opens the format too.
  static void addReader(ReaderSpec spec);
  /// What a plug-in's registerFormat() does: its reader and its writer filed together.
  static void addFormat(ReaderSpec reader, WriterSpec writer);
  /// Snapshots, in the order filed.
  static std::vector<WriterSpec> writers();
  static std::vector<ReaderSpec> readers();

  /// The writer whose suffixes take path's (ignoring case); null when none does.
  static std::shared_ptr<const WriterSpec> writerFor(const std::string& path);
  /// Checks options against spec: an unknown name or a value the option does not take is an
  /// InvalidArgumentException naming the writer, the option and what it takes.
  static WriterOptions check(const WriterSpec& spec, const std::map<std::string, std::string>& options);
  /// The writer for path, its options checked first; nothing is touched on disk before
  /// ImageBuffer::begin(). InvalidArgumentException when no writer takes the suffix.
  static std::unique_ptr<ImageBuffer> createWriter(const std::string& path, const WriteRequest& request);

  /// The reader for a file named path whose first n bytes are given: the suffix's reader when
  /// its sniff takes the bytes, else the first reader filed whose sniff does, else the suffix's
  /// reader (whose own errors then say what is wrong with the file). Null when none is left.
  static std::shared_ptr<const ReaderSpec> readerFor(const std::string& path, const unsigned char* bytes,
                                                     std::size_t n);

  /// Lower-case suffix of path without the dot; empty when its last name has none.
  static std::string suffixOf(const std::string& path);
};

}  // namespace Support
}  // namespace Vandrel
