#include <cctype>
#include <memory>

#include <vandrel/common/Exception.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/formats.h>

#ifdef VD_WITH_TIFF
#include <vandrel/tiff/TiffFormat.h>
#endif

namespace Vandrel {

namespace {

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
  if (sep == std::string::npos || sep == 0) return false;
  for (size_t i = 0; i < sep; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

SmartPointer<ImageSource> local(const FileSpecification& file) {
  return SmartPointer<ImageSource>(new ImageSource(file));
}

SmartPointer<ImageSource> remote(const std::string& url, const Support::HttpOptions& http) {
  auto bytes = std::make_shared<Support::HttpByteSource>(url, http);
#ifdef VD_WITH_TIFF
  // Only TIFF is laid out for reading in pieces; it checks the first bytes itself.
  const URL location = bytes->location();
  return Tiff::open(std::shared_ptr<Support::ByteSource>(bytes), location);
#else
  throw IOException((bytes->name() + ": this build has no plug-in that reads images over HTTP").c_str(), OpenError);
#endif
}

}  // namespace

SmartPointer<ImageSource> openImage(const std::string& pathOrUrl, const Support::HttpOptions& http) {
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
  if (protocol.empty()) {
    registerStandardFormats();
    return local(FileSpecification(url.toString()));
  }
  return openImage(url.toString(), http);
}

}  // namespace Vandrel
