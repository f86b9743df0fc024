/*
 * Turns a path or URL text into an open image source. The text is sorted by its protocol first:
 * network addresses are read through an HTTP byte source, file URLs and plain text as local files,
 * and other protocols are refused. Both routes then read the first bytes of the data and let the
 * format registry pick a reader from name and content. A '#' suffix can select an extra image
 * inside a container. Only the local route falls back to the core registry when no reader fits.
 */
#include <sys/stat.h>

#include <cctype>
#include <memory>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/formats.h>

#include <vandrel/file/FileUtils.h>
#include <vandrel/source/ImageSourceImpRegistry.h>
#include <vandrel/support/FileByteSource.h>
#include <vandrel/support/FormatRegistry.h>

namespace Vandrel {

namespace {

// Only text is folded to lower case, so protocol must be passed in lower case. The colon alone is
// enough: "FILE:/a" matches "file" without "//".
bool hasProtocol(const std::string& text, const char* protocol) {
  const std::string p = std::string(protocol) + ":";
  if (text.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != p[i]) return false;
  return true;
}

// A scheme is letters, digits, '+', '-' or '.' before "://".
bool hasAnyProtocol(const std::string& text) {
  const size_t sep = text.find("://");
  // Text that starts with "://" has no scheme and counts as a path.
  if (sep == std::string::npos || sep == 0) return false;
  for (size_t i = 0; i < sep; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The core registry, for files no plug-in of the package takes (an application's own factories
// included); its "Unrecognized file type." for the rest.
SmartPointer<ImageSource> throughCore(const FileSpecification& file) {
  return SmartPointer<ImageSource>(new ImageSource(file));
}

SmartPointer<ImageSource> local(const FileSpecification& file) {
  const std::string path = file;
  if (FileUtils::isDirectory(file)) throw IOException((path + ": is a directory").c_str(), OpenError);
  // "<file>#<name>": an image kept in a file beside its main one (a slide's label), when no file
  // has the whole name.
  const size_t hash = path.rfind('#');
  struct stat st;
  // The whole name is tried first, so an existing file called "a#b.tif" opens as itself. Otherwise
  // "scan.x#label" splits at the last '#' into container "scan.x" and name "label". A '#' in first
  // place leaves no container and is not split.
  if (hash != std::string::npos && hash > 0 && ::stat(path.c_str(), &st) != 0 &&
      ::stat(path.substr(0, hash).c_str(), &st) == 0) {
    const std::string container = path.substr(0, hash);
    auto bytes = std::make_shared<Support::FileByteSource>(container);
    unsigned char head[Support::FormatRegistry::kSniffBytes];
    const auto reader = Support::FormatRegistry::readerFor(container, head, bytes->readAt(0, head, sizeof head));
    // Without a reader for named images, control falls through and the whole text is treated as
    // one path.
    if (reader && reader->openNamed)
      return reader->openNamed(std::move(bytes), URL(FileSpecification(container)), path.substr(hash + 1));
  }
  const std::string suffix = Support::FormatRegistry::suffixOf(path);
  const bool packaged = !suffix.empty() && [&] {
    for (const Support::ReaderSpec& r : Support::FormatRegistry::readers())
      for (const std::string& s : r.suffixes)
        if (s == suffix) return true;
    return false;
  }();
  // A suffix that no packaged reader lists but the core registry supports skips the content check,
  // so a packaged reader cannot claim such a file by its first bytes.
  if (!packaged && !suffix.empty() && ImageSourceImpRegistry::supportsExt(suffix.c_str())) return throughCore(file);
  unsigned char head[Support::FormatRegistry::kSniffBytes];
  size_t n = 0;
  {
    // The block ends this source's life before the reader opens the file for itself.
    Support::FileByteSource bytes(path);
    n = bytes.readAt(0, head, sizeof head);
  }
  const auto reader = Support::FormatRegistry::readerFor(path, head, n);
  if (!reader || !reader->open) return throughCore(file);
  return Support::openSource(reader->open, file);
}

SmartPointer<ImageSource> remote(const std::string& address, const Support::HttpOptions& http) {
  // "<url>#<name>": an image kept in the object beside its main one (a slide's label).
  const size_t hash = address.find('#');
  // Without a '#', hash is npos and substr returns the whole address.
  const std::string url = address.substr(0, hash);
  auto bytes = std::make_shared<Support::HttpByteSource>(url, http);
  // Kept as a copy because bytes may be moved away before the location is used.
  const URL location = bytes->location();
  unsigned char head[Support::FormatRegistry::kSniffBytes];
  const size_t n = bytes->readAt(0, head, sizeof head);
  const auto reader = Support::FormatRegistry::readerFor(location.getFile(), head, n);
  if (!reader) throw IOException((bytes->name() + ": Unrecognized file type.").c_str(), OpenError);
  if (!reader->open)
    throw IOException((bytes->name() + ": " + reader->name + " images cannot be read over HTTP").c_str(), OpenError);
  // Unlike a local path, where '#' may belong to the file name, a fragment here must be answered
  // by a named image or fail.
  if (hash != std::string::npos) {
    if (!reader->openNamed)
      throw IOException((bytes->name() + ": " + reader->name + " files hold no named images").c_str(), OpenError);
    return reader->openNamed(std::move(bytes), location, address.substr(hash + 1));
  }
  return Support::openSource(reader->open, std::shared_ptr<Support::ByteSource>(bytes), location);
}

}  // namespace

SmartPointer<ImageSource> openImage(const std::string& pathOrUrl, const Support::HttpOptions& http) {
  // Must come before any lookup, as both routes choose from the registered readers.
  registerStandardFormats();
  if (Support::isRemoteUrl(pathOrUrl)) return remote(pathOrUrl, http);
  if (hasProtocol(pathOrUrl, "file")) {
    // A file URL converts to a path only with its protocol in lower case.
    const std::string text = "file" + pathOrUrl.substr(4);
    return local(FileSpecification(URL(text.c_str())));
  }
  if (hasAnyProtocol(pathOrUrl))
    throw InvalidArgumentException("Only http, https, s3, gs, az and file URLs can be opened.");
  return local(FileSpecification(pathOrUrl));
}

SmartPointer<ImageSource> openImage(const URL& url, const Support::HttpOptions& http) {
  const std::string protocol = url.getProtocol();
  // Goes straight to the local route, so the text is not searched for a protocol again;
  // registration is repeated because the other overload is bypassed.
  if (protocol.empty()) {
    registerStandardFormats();
    return local(FileSpecification(url.toString()));
  }
  return openImage(url.toString(), http);
}

}  // namespace Vandrel
