#pragma once
// What `vdtool serve` answers: for each image named on the command line, a viewer page, its
// information, a preview, Web Mercator map tiles (georeferenced images), its own pixel pyramid as
// DeepZoom tiles, and the values at a point. Nothing a request names reaches the file system:
// images are found by their short names only.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/CoordinateTransform.h>
#include <vandrel/support/Crs.h>
#include <vandrel/support/TileGrids.h>
#include <vandrel/vd_common.h>

#include "HttpServer.h"
#include "Render.h"

namespace vdtool {

struct ServedImage {
  std::string name;   ///< in URLs: letters, digits, '.', '-', '_'
  std::string shown;  ///< the location as printed (no credentials)
  Vandrel::SmartPointer<Vandrel::ImageSource> source;
  Display display;
  std::string info;     ///< `vdtool info --json` of it
  std::string version;  ///< changes when the file does, for ETags
  bool georeferenced = false;
  Vandrel::Support::Crs crs;
  Vandrel::Support::AffineTransform transform;  ///< level 0 pixels to map coordinates
  Vandrel::Support::Box lonLat;                 ///< bounds in degrees, when georeferenced
  int minZoom = 0, maxZoom = 0;                 ///< Web Mercator zooms worth showing
};

/// An image opened for serving: its display, CRS, bounds in degrees and zoom range.
ServedImage serveImage(const std::string& name, const std::string& shown,
                       Vandrel::SmartPointer<Vandrel::ImageSource> source, const std::string& info);

/// Encoded answers kept for repeated requests, least recently used dropped past the byte bound.
class ResponseCache {
 public:
  explicit ResponseCache(size_t maxBytes) : limit(maxBytes) {}
  bool get(const std::string& key, HttpResponse& out);
  void put(const std::string& key, const HttpResponse& value);

 private:
  using Entry = std::pair<std::string, HttpResponse>;
  std::mutex lock;
  std::list<Entry> order;  // most recent first
  std::unordered_map<std::string, std::list<Entry>::iterator> index;
  size_t bytes = 0, limit;
};

class TileService {
 public:
  struct Settings {
    size_t cacheBytes = 64u << 20;
    int maxRenders = 32;  ///< renders at once; more requests wait, then get 503
    int maxWaiting = 256;
    std::string leafletDir = "/usr/share/javascript/leaflet";
  };
  TileService(std::vector<ServedImage> images, Settings settings);
  HttpResponse handle(const HttpRequest& request);

  const std::vector<ServedImage>& served() const { return images; }

  /// The tiles themselves, for `vdtool tiles` as for requests.
  Raster webMercatorTile(const ServedImage& image, int z, int x, int y, const Style& style,
                         Vandrel::SmartPointer<Vandrel::VD_ProcessCallbacks> callbacks) const;
  Raster deepZoomTile(const ServedImage& image, int level, int column, int row, const Style& style,
                      Vandrel::SmartPointer<Vandrel::VD_ProcessCallbacks> callbacks) const;

 private:
  HttpResponse route(const HttpRequest& request, const ServedImage& image, const std::string& rest);
  HttpResponse cached(const HttpRequest& request, const std::string& key, const std::function<HttpResponse()>& make);
  HttpResponse viewerPage(const ServedImage& image) const;
  HttpResponse listPage() const;
  HttpResponse leaflet(const std::string& file) const;
  HttpResponse pointAnswer(const HttpRequest& request, const ServedImage& image, double x, double y);
  std::string tileJson(const HttpRequest& request, const ServedImage& image) const;
  std::string wmtsCapabilities(const HttpRequest& request, const ServedImage& image) const;
  /// A transformation from the CRS a request names to the image's, made once per pair.
  std::shared_ptr<Vandrel::Support::CoordinateTransform> transformFrom(const std::string& crsText,
                                                                       const ServedImage& image);

  std::vector<ServedImage> images;
  Settings settings;
  ResponseCache cache;
  std::atomic<int> rendering{0}, waiting{0};
  std::mutex renderLock;
  std::condition_variable renderDone;
  std::mutex transformLock;
  std::map<std::string, std::shared_ptr<Vandrel::Support::CoordinateTransform>> transforms;
};

/// The short names for the images: each file's name without its suffix, letters, digits, '.',
/// '-' and '_' kept, made unique by "-2", "-3", ...
std::vector<std::string> shortNames(const std::vector<std::string>& shownLocations);

}  // namespace vdtool
