#pragma once
// One call that installs every format plug-in of the package and the standard transformers, and
// one that opens an image wherever it lives; createWriter (formats/Writers.h) writes any of them.

#include <string>

#include <vandrel/common/SmartPointer.h>
#include <vandrel/file/URL.h>
#include <vandrel/formats/Export.h>
#include <vandrel/formats/Writers.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/support/HttpByteSource.h>

namespace Vandrel {

/// Installs every format plug-in of the package in ImageSourceImpRegistry and the standard
/// transformers in DefaultTransformerRegistry. Idempotent and safe to call from several threads.
VD_FORMATS_API void registerStandardFormats();

/// Opens an image by path or URL, after registerStandardFormats(). An http:// or https:// URL, or
/// an object store's s3://, gs:// or az:// one, is read over the network with range requests (a
/// TIFF, through Support::HttpByteSource with the given settings); its source's location is the
/// URL without credentials and isLocal() is false.
/// A file:// URL or any other text is a local file, opened through the format registry. Another
/// protocol is an InvalidArgumentException; the plug-ins' and the network's errors pass unchanged.
VD_FORMATS_API SmartPointer<ImageSource> openImage(const std::string& pathOrUrl,
                                                   const Support::HttpOptions& http = Support::HttpOptions());
/// The same for a URL object. A URL object has no room for a user and password (the parser reads
/// "user:password@host" as a host and a port): give them in http, or use the text form.
VD_FORMATS_API SmartPointer<ImageSource> openImage(const URL& url,
                                                   const Support::HttpOptions& http = Support::HttpOptions());
/// A text is a path or URL text, never a URL object: without this, a literal could be either.
inline SmartPointer<ImageSource> openImage(const char* pathOrUrl,
                                           const Support::HttpOptions& http = Support::HttpOptions()) {
  return openImage(std::string(pathOrUrl ? pathOrUrl : ""), http);
}

}  // namespace Vandrel
