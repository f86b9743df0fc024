/*
 * Serves a list of images over HTTP as viewer pages, map tiles, DeepZoom tiles, previews, point
 * values and service descriptions. handle picks the image from the first path segment and route
 * reads the rest of the path. Image renders go through cached, which tries the client's ETag, then
 * the shared response cache, and only then takes one of a limited number of render slots.
 * Parameters that cannot be read are thrown as BadRequest and become a 400 in handle. The cache,
 * the render counters and the map of coordinate transforms are shared between requests, each
 * behind its own mutex. serveImage and shortNames prepare what the service is built from.
 */
#include "TileService.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "../Cli.h"
#include "ViewerPage.h"

#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/Resample.h>

namespace vdtool {

using namespace Vandrel;

// ---- Response cache -----------------------------------------------------------------------------

bool ResponseCache::get(const std::string& key, HttpResponse& out) {
  // A lookup needs the lock as much as a store does, because a hit moves its entry to the front of
  // the list.
  std::lock_guard<std::mutex> g(lock);
  auto it = index.find(key);
  if (it == index.end()) return false;
  // splice relinks the node without copying it, so the iterator held in the index stays valid. The
  // front is the most recently used entry.
  order.splice(order.begin(), order, it->second);
  // Copied while the lock is held, since a put on another thread may evict the entry as soon as it
  // is released.
  out = it->second->second;
  return true;
}

// Stores an answer at the front and evicts from the back until the total fits the limit again. As
// one entry is at most a quarter of the limit, the new entry outlasts its own eviction loop.
void ResponseCache::put(const std::string& key, const HttpResponse& value) {
  // 256 is a flat allowance per entry on top of body and key. The eviction below must subtract the
  // very same sum, or bytes drifts away from what is held.
  const size_t size = value.body.size() + key.size() + 256;
  if (size > limit / 4) return;  // one answer never takes the most of it
  std::lock_guard<std::mutex> g(lock);
  // Two requests can render the same key at the same time. The second result is dropped, as a
  // second list node for one key would leave the index and the list out of step.
  if (index.count(key)) return;
  order.emplace_front(key, value);
  index[key] = order.begin();
  bytes += size;
  while (bytes > limit && !order.empty()) {
    bytes -= order.back().second.body.size() + order.back().first.size() + 256;
    // The key is read from the node itself, so the index entry has to go before the node is
    // popped.
    index.erase(order.back().first);
    order.pop_back();
  }
}

namespace {

// ---- Parsing what a request names ---------------------------------------------------------------

bool parseInt(const std::string& s, long long min, long long max, long long& out) {
  // Twelve characters cannot overflow a long long. out is written only on success, so callers keep
  // their defaults after a failure.
  if (s.empty() || s.size() > 12) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  // strtoll would skip leading blanks and accept a plus sign, so the first character is checked
  // separately. A lone "-" fails because nothing is converted and end still points at it.
  if (*end || errno || v < min || v > max || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '-'))
    return false;
  out = v;
  return true;
}

bool parseNumber(const std::string& s, double& out) {
  if (s.empty() || s.size() > 40) return false;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // Trailing characters are refused, and so are "inf", "nan" and values too large for a double,
  // which strtod would otherwise hand back as results.
  if (*end || !std::isfinite(v)) return false;
  out = v;
  return true;
}

// Empty parts are kept: "1,,2" gives three parts and an empty string gives one. Callers can
// therefore compare the number of parts exactly.
std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(c, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Deliberately apart from the library's Exception: thrown during a render it passes through the
// handlers in cached and reaches handle, which answers 400 with why as the text.
struct BadRequest {
  std::string why;
};

// Arguments that are absent leave Style at its defaults. It throws on the first bad one, so a
// half-filled style is never returned.
Style styleOf(const HttpRequest& request, const ServedImage& image) {
  Style style;
  const std::string bands = request.arg("bands");
  if (!bands.empty()) {
    for (const std::string& b : split(bands, ',')) {
      long long n = 0;
      // Band numbers count from 1. With four samples "4,3,2" is accepted, while "0" and "5" are
      // refused.
      if (!parseInt(b, 1, image.display.samples, n))
        throw BadRequest{"bands takes band numbers from 1 to " + std::to_string(image.display.samples) + ", not \"" +
                         bands + "\""};
      style.bands.push_back(static_cast<int>(n));
    }
    if (style.bands.size() != 1 && style.bands.size() != 3)
      throw BadRequest{"bands takes one band (gray) or three (red, green, blue)"};
  }
  const std::string resampling = request.arg("resampling");
  if (!resampling.empty()) {
    try {
      // The name is looked up by the library. Its exception for a bad name is rethrown as
      // BadRequest, so the client gets a 400 rather than a failure further up.
      style.nearest = Support::picksSourceValues(Support::resamplingFromName(resampling));
    } catch (const Exception& e) {
      throw BadRequest{textOf(e)};
    }
  }
  const std::string rescale = request.arg("rescale");
  if (!rescale.empty()) {
    const std::vector<std::string> v = split(rescale, ',');
    // Both ends must be finite and in rising order: "0,3000" passes, while "5,5" and "10,2" do
    // not.
    if (v.size() != 2 || !parseNumber(v[0], style.low) || !parseNumber(v[1], style.high) || !(style.low < style.high))
      throw BadRequest{"rescale takes MIN,MAX with MIN < MAX, not \"" + rescale + "\""};
    style.rescale = true;
  }
  return style;
}

// Expects "jpeg" to have been turned into "jpg" already, as route does. Other names get the
// generic binary type.
std::string contentTypeOf(const std::string& format) {
  if (format == "png") return "image/png";
  if (format == "jpg") return "image/jpeg";
  if (format == "webp") return "image/webp";
  return "application/octet-stream";
}

// FNV-1a, for ETags.
std::string hashOf(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  // Sixteen hex digits and the terminating NUL.
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// Stops a render when its client has gone or the server is stopping.
class RequestCallbacks : public VD_ProcessCallbacks {
 public:
  explicit RequestCallbacks(std::function<bool()> gone) : clientGone(std::move(gone)) {}
  // clientGone may be empty; then only an interrupt of the whole program stops the render.
  bool hasBeenTerminated() override { return Console::interrupted() || (clientGone && clientGone()); }
  void updateStatus(float) override {}

 private:
  std::function<bool()> clientGone;
};

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string number(double v) {
  char buf[32];
  // Ten significant digits without trailing zeros: 0.5 stays "0.5" and 20037508.3427892 becomes
  // "20037508.34". NaN would print as a bare word that JSON does not allow, so pointAnswer handles
  // it before calling this.
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

}  // namespace

// ---- The service --------------------------------------------------------------------------------

TileService::TileService(std::vector<ServedImage> list, Settings s)
    : images(std::move(list)), settings(std::move(s)), cache(settings.cacheBytes) {}

HttpResponse TileService::handle(const HttpRequest& request) {
  if (request.method != "GET" && request.method != "HEAD") {
    HttpResponse r = HttpResponse::text(405, "only GET and HEAD are answered");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  const std::string& path = request.path;
  // With a single image the root shows its viewer directly instead of a list with one entry.
  if (path == "/") return images.size() == 1 ? viewerPage(images[0]) : listPage();
  // Tested before the image names. shortNames never gives out "static", so no name made there
  // collides with this prefix.
  if (path.rfind("/static/leaflet/", 0) == 0) return leaflet(path.substr(16));
  // The search starts after the leading slash. For "/dem/tiles/1/0/0.png" it finds position 4, so
  // the name is "dem" and route gets "tiles/1/0/0.png".
  const size_t slash = path.find('/', 1);
  const std::string name = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  for (const ServedImage& image : images) {
    if (image.name != name) continue;
    if (slash == std::string::npos) {
      // Without the final slash a browser would resolve relative addresses against the root
      // instead of the image's own folder.
      HttpResponse r = HttpResponse::text(301, "see /" + name + "/");
      r.headers.emplace_back("Location", "/" + name + "/");
      return r;
    }
    try {
      return route(request, image, path.substr(slash + 1));
    } catch (const BadRequest& bad) {
      return HttpResponse::text(400, bad.why);
    }
  }
  return HttpResponse::text(404, "no image is served under \"" + name + "\"");
}

// Answers from the client's copy, the cache or make, in that order. The key has to name everything
// the result depends on, because both the ETag and the cache entry are derived from it and not
// from the body.
HttpResponse TileService::cached(const HttpRequest& request, const std::string& key,
                                 const std::function<HttpResponse()>& make) {
  const std::string etag = "\"" + hashOf(key) + "\"";
  // A matching tag is answered without looking in the cache or rendering. The comparison is with
  // the whole header, so a list of tags simply leads to a full answer.
  if (request.header("If-None-Match") == etag) {
    HttpResponse r;
    r.status = 304;
    r.headers.emplace_back("ETag", etag);
    r.headers.emplace_back("Cache-Control", "public, max-age=3600");
    return r;
  }
  HttpResponse r;
  if (!cache.get(key, r)) {
    {
      std::unique_lock<std::mutex> g(renderLock);
      // Refuses only when the slots and the queue are both full. With 4 renders and 8 waiting
      // allowed, the thirteenth request at once gets the 503.
      if (rendering >= settings.maxRenders && waiting >= settings.maxWaiting) {
        HttpResponse busy = HttpResponse::text(503, "too many requests at once; try again");
        busy.headers.emplace_back("Retry-After", "1");
        return busy;
      }
      ++waiting;
      // The wait releases renderLock while it sleeps, and the condition is tested again after each
      // wake-up. The cache is not asked again afterwards, so equal requests in the queue may each
      // render; put keeps the first result.
      renderDone.wait(g, [&] { return rendering < settings.maxRenders; });
      --waiting;
      ++rendering;
    }
    // Gives the render slot back on each way out of the block, including a BadRequest that the
    // handlers below do not catch. It is created after the lock above has ended, since its
    // destructor takes the same mutex.
    struct Slot {
      TileService* self;
      ~Slot() {
        std::lock_guard<std::mutex> g(self->renderLock);
        --self->rendering;
        // One freed slot can admit one waiter, so waking one is enough.
        self->renderDone.notify_one();
      }
    } slot{this};
    try {
      r = make();
    } catch (const Interrupt&) {
      return HttpResponse::text(503, "the request was cancelled");
    } catch (const Exception& e) {
      return HttpResponse::text(500, textOf(e));
    }
    // Failures and cancelled renders are not kept, so the next request tries again. The headers
    // are added before storing, which means a cache hit already carries them.
    if (r.status == 200) {
      r.headers.emplace_back("ETag", etag);
      r.headers.emplace_back("Cache-Control", "public, max-age=3600");
      cache.put(key, r);
    }
  }
  return r;
}

// Tries the resources in turn. The style is parsed once the page and info.json are dealt with, so
// a bad style argument gives a 400 even for resources that do not use it.
HttpResponse TileService::route(const HttpRequest& request, const ServedImage& image, const std::string& rest) {
  const std::string base = "/" + image.name + "/";
  auto json = [](std::string body) {
    HttpResponse r;
    r.contentType = "application/json";
    r.body = std::move(body);
    return r;
  };
  if (rest.empty()) return viewerPage(image);
  if (rest == "info.json") return json(image.info);
  // All query arguments enter the key, also those nothing here reads. Requests that differ only in
  // such an argument are rendered and cached separately.
  std::string query;
  for (const auto& [k, v] : request.query) query += k + "=" + v + "&";
  // Starting with the version gives an image whose description or size changes new keys and new
  // ETags.
  const std::string key = image.version + "|" + image.name + "|" + rest + "?" + query;
  const Style style = styleOf(request, image);
  // Called only inside the render functions, so a cached answer creates no callbacks. Capturing
  // the request by reference works because cached runs those functions before route returns.
  auto callbacks = [&] { return SmartPointer<VD_ProcessCallbacks>(new RequestCallbacks(request.clientGone)); };

  if (rest == "preview.png") {
    long long w = 512, h = 512;
    const std::string size = request.arg("size");
    if (!size.empty()) {
      // "800x600" splits at the x into a width of 800 and a height of 600. Without the argument
      // both stay at 512.
      const size_t x = size.find('x');
      if (x == std::string::npos || !parseInt(size.substr(0, x), 1, 4096, w) ||
          !parseInt(size.substr(x + 1), 1, 4096, h))
        throw BadRequest{"size takes WIDTHxHEIGHT up to 4096x4096, not \"" + size + "\""};
    }
    return cached(request, key, [&] {
      // The finest level at most the size asked for, then the nearest pixels to fit it.
      const int W = image.source->getWidth(), H = image.source->getHeight();
      // Halves until both sides fit or the levels run out. An image of 10000 x 8000 asked for at
      // 512x512 stops at level 5, about 313 x 250, if it has that many levels.
      int level = 0;
      while (level + 1 < image.source->getNumLevels() &&
             (Support::levelSize(W, level) > w || Support::levelSize(H, level) > h))
        ++level;
      const int lw = Support::levelSize(W, level), lh = Support::levelSize(H, level);
      Raster r = renderWindow(image.source, image.display, style, level, 0, 0, lw, lh, callbacks());
      // The image's own shape within the size asked for.
      const double scale = std::min(double(w) / W, double(h) / H);
      // Continuing that example, scale is 0.0512 and the result 512 x 410. The lower bound of 1
      // keeps very thin images alive: 5 rows at that scale would round to none.
      Raster fit = resizeNearest(r, std::max(1, int(std::lround(W * scale))), std::max(1, int(std::lround(H * scale))));
      HttpResponse out;
      out.contentType = "image/png";
      out.body = encodeRaster(fit, "png");
      return out;
    });
  }

  if (rest == "pyramid.dzi") {
    // The same DeepZoom class later checks and places the tiles, so the tile size and overlap
    // announced here agree with what is rendered.
    const Vandrel::Support::DeepZoom dz(image.source->getWidth(), image.source->getHeight());
    HttpResponse r;
    r.contentType = "application/xml";
    r.body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"jpg\" Overlap=\"" +
        std::to_string(dz.overlap) + "\" TileSize=\"" + std::to_string(dz.tileSize) + "\">\n  <Size Width=\"" +
        std::to_string(dz.width) + "\" Height=\"" + std::to_string(dz.height) + "\"/>\n</Image>\n";
    return r;
  }

  if (rest.rfind("pyramid_files/", 0) == 0) {
    // 14 is the length of "pyramid_files/".
    const std::vector<std::string> parts = split(rest.substr(14), '/');
    long long level = 0, column = 0, row = 0;
    std::string format;
    if (parts.size() == 2) {
      const size_t dot = parts[1].rfind('.'), under = parts[1].find('_');
      // "12/3_4.jpeg" gives level 12, column 3, row 4 and format "jpg". The underscore must come
      // before the dot for the substrings to make sense.
      if (dot != std::string::npos && under != std::string::npos && under < dot) {
        format = parts[1].substr(dot + 1);
        if (format == "jpeg") format = "jpg";
        // The ranges keep the values within int, to which they are cast for the render. A failure
        // clears format, so the one check below rejects bad numbers and bad formats alike.
        if (!parseInt(parts[0], 0, 64, level) || !parseInt(parts[1].substr(0, under), 0, 1 << 30, column) ||
            !parseInt(parts[1].substr(under + 1, dot - under - 1), 0, 1 << 30, row))
          format.clear();
      }
    }
    if (format != "jpg" && format != "png")
      throw BadRequest{"DeepZoom tiles are pyramid_files/LEVEL/COLUMN_ROW.jpg or .png"};
    const Vandrel::Support::DeepZoom dz(image.source->getWidth(), image.source->getHeight());
    // A well-formed address outside the pyramid is a 404, not a 400.
    if (!dz.isTile(level, column, row)) return HttpResponse::text(404, "no such tile in " + image.name + "'s pyramid");
    return cached(request, key, [&] {
      Raster r = deepZoomTile(image, int(level), int(column), int(row), style, callbacks());
      HttpResponse out;
      out.contentType = contentTypeOf(format);
      out.body = encodeRaster(r, format);
      return out;
    });
  }

  if (rest.rfind("point/", 0) == 0) {
    const std::vector<std::string> xy = split(rest.substr(6), ',');
    double x = 0, y = 0;
    if (xy.size() != 2 || !parseNumber(xy[0], x) || !parseNumber(xy[1], y))
      throw BadRequest{"point takes X,Y, for instance point/512.5,300"};
    return pointAnswer(request, image, x, y);
  }

  // Placed after the preview, pyramid and point resources, which also work for images known only
  // by their pixels.
  if (!image.georeferenced &&
      (rest.rfind("tiles/", 0) == 0 || rest == "tilejson.json" || rest == "WMTSCapabilities.xml"))
    return HttpResponse::text(404, image.name + " is not georeferenced: it has no map tiles (see pyramid.dzi)");

  if (rest == "tilejson.json") return json(tileJson(request, image));
  if (rest == "WMTSCapabilities.xml") {
    HttpResponse r;
    r.contentType = "application/xml";
    r.body = wmtsCapabilities(request, image);
    return r;
  }
  if (rest.rfind("tiles/", 0) == 0) {
    // Same scheme as the DeepZoom parser: an emptied format marks a malformed address. "3/4/2.png"
    // gives zoom 3, column 4, row 2.
    const std::vector<std::string> parts = split(rest.substr(6), '/');
    long long z = 0, x = 0, y = 0;
    std::string format;
    if (parts.size() == 3) {
      const size_t dot = parts[2].rfind('.');
      if (dot != std::string::npos) {
        format = parts[2].substr(dot + 1);
        if (format == "jpeg") format = "jpg";
        if (!parseInt(parts[0], 0, Vandrel::Support::WebMercator::kMaxZoom, z) ||
            !parseInt(parts[1], 0, 1LL << 30, x) || !parseInt(parts[2].substr(0, dot), 0, 1LL << 30, y))
          format.clear();
      }
    }
    if (format != "jpg" && format != "png" && format != "webp")
      throw BadRequest{"map tiles are tiles/Z/X/Y.png, .jpg or .webp"};
    // The parser bounds the numbers only roughly; this checks them against the zoom. At zoom 2,
    // for instance, columns and rows run from 0 to 3.
    if (!Vandrel::Support::WebMercator::isTile(z, x, y)) return HttpResponse::text(404, "no such tile");
    return cached(request, key, [&] {
      Raster r = webMercatorTile(image, int(z), int(x), int(y), style, callbacks());
      HttpResponse out;
      out.contentType = contentTypeOf(format);
      out.body = encodeRaster(r, format);
      return out;
    });
  }
  return HttpResponse::text(404, "unknown resource " + base + rest);
}

// Hands the page its settings as one JSON object. The bounds and zooms describe the image only
// when georeferenced is true. The escape for "</" relies on "\/" being a plain slash in JSON, so
// the text read back is unchanged.
HttpResponse TileService::viewerPage(const ServedImage& image) const {
  HttpResponse r;
  r.contentType = "text/html; charset=utf-8";
  const Vandrel::Support::DeepZoom dz(image.source->getWidth(), image.source->getHeight());
  std::string config =
      "{\"name\":" + jsonText(image.name) + ",\"shown\":" + jsonText(image.shown) +
      ",\"georeferenced\":" + (image.georeferenced ? "true" : "false") + ",\"width\":" + std::to_string(dz.width) +
      ",\"height\":" + std::to_string(dz.height) + ",\"tileSize\":" + std::to_string(dz.tileSize) +
      ",\"overlap\":" + std::to_string(dz.overlap) + ",\"maxLevel\":" + std::to_string(dz.maxLevel()) +
      ",\"levels\":" + std::to_string(image.source->getNumLevels()) +
      ",\"samples\":" + std::to_string(image.display.samples) +
      ",\"eightBit\":" + (image.display.eightBit ? "true" : "false") + ",\"low\":" + number(image.display.low) +
      ",\"high\":" + number(image.display.high) + ",\"minZoom\":" + std::to_string(image.minZoom) +
      ",\"maxZoom\":" + std::to_string(image.maxZoom) + ",\"bounds\":[" + number(image.lonLat.minX) + "," +
      number(image.lonLat.minY) + "," + number(image.lonLat.maxX) + "," + number(image.lonLat.maxY) + "]}";
  // The configuration sits in a script element: "</" may not appear in it.
  size_t at = 0;
  while ((at = config.find("</", at)) != std::string::npos) config.replace(at, 2, "<\\/");
  r.body = viewerPageHtml(config);
  return r;
}

HttpResponse TileService::listPage() const {
  HttpResponse r;
  r.contentType = "text/html; charset=utf-8";
  std::string items;
  // The name goes into the link as it stands, which relies on the plain characters shortNames
  // produces. The shown text can hold anything and goes through htmlText.
  for (const ServedImage& image : images)
    items += "<li><a href=\"/" + image.name + "/\">" + htmlText(image.name) + "</a> <small>" + htmlText(image.shown) +
             ", " + std::to_string(image.source->getWidth()) + " x " + std::to_string(image.source->getHeight()) +
             (image.georeferenced ? ", georeferenced" : "") + "</small></li>\n";
  r.body = listPageHtml(items);
  return r;
}

HttpResponse TileService::leaflet(const std::string& file) const {
  // Leaflet's own files only, from where Debian installs them.
  static const char* const known[] = {"leaflet.js",
                                      "leaflet.css",
                                      "images/layers.png",
                                      "images/layers-2x.png",
                                      "images/marker-icon.png",
                                      "images/marker-icon-2x.png",
                                      "images/marker-shadow.png"};
  // The requested name is joined to the directory only after it equals an entry of the list, so
  // other paths open no file.
  for (const char* k : known) {
    if (file != k) continue;
    // Binary mode keeps the bytes of the images unchanged on systems that translate line ends.
    std::ifstream in(settings.leafletDir + "/" + file, std::ios::binary);
    if (!in) return HttpResponse::text(404, "Leaflet is not installed at " + settings.leafletDir);
    std::ostringstream body;
    body << in.rdbuf();
    HttpResponse r;
    r.body = body.str();
    // The list holds only scripts, style sheets and PNG images, so the last case needs no test.
    // The length checks keep the subtraction from wrapping.
    r.contentType = file.size() > 3 && file.compare(file.size() - 3, 3, ".js") == 0    ? "application/javascript"
                    : file.size() > 4 && file.compare(file.size() - 4, 4, ".css") == 0 ? "text/css"
                                                                                       : "image/png";
    r.headers.emplace_back("Cache-Control", "public, max-age=86400");
    return r;
  }
  return HttpResponse::text(404, "unknown file");
}

// Works backwards from the tile: its pixels are located in the image, the smallest window holding
// them is rendered at a fitting level, and each tile pixel is sampled from that window. Pixels
// with no place in the image stay transparent.
Raster TileService::webMercatorTile(const ServedImage& image, int z, int x, int y, const Style& style,
                                    SmartPointer<VD_ProcessCallbacks> callbacks) const {
  const int side = Support::WebMercator::kTileSize;
  const Support::Box tile = Support::WebMercator::tileBounds(z, x, y);
  // Where the tile's pixels fall in the image: exact transforms at a 17 x 17 grid of the tile,
  // linear in between (well under a tenth of a pixel for the projections of real images).
  constexpr int kGrid = 16;
  // These hold map coordinates first and are overwritten in place, first with the image's CRS and
  // then with full-size columns and rows.
  double gx[(kGrid + 1) * (kGrid + 1)], gy[(kGrid + 1) * (kGrid + 1)];
  for (int j = 0; j <= kGrid; ++j)
    for (int i = 0; i <= kGrid; ++i) {
      gx[j * (kGrid + 1) + i] = tile.minX + tile.width() * i / kGrid;
      // Map y grows northwards while rows grow downwards, hence the subtraction from the top edge.
      gy[j * (kGrid + 1) + i] = tile.maxY - tile.height() * j / kGrid;
    }
  // One call converts all 289 points. The cast is needed because transformFrom may add to the map
  // of transforms, which it does under its own lock.
  const_cast<TileService*>(this)->transformFrom("EPSG:3857", image)->forward(gx, gy, (kGrid + 1) * (kGrid + 1));
  double minC = INFINITY, minR = INFINITY, maxC = -INFINITY, maxR = -INFINITY;
  for (int k = 0; k < (kGrid + 1) * (kGrid + 1); ++k) {
    // An infinite x marks a point that has no place in the image's CRS. It is left out of the
    // extent and stays infinite for the test in the pixel loop.
    if (std::isinf(gx[k])) continue;
    const auto p = image.transform.applyInverse(gx[k], gy[k]);
    gx[k] = p[0], gy[k] = p[1];
    minC = std::min(minC, p[0]), maxC = std::max(maxC, p[0]), minR = std::min(minR, p[1]), maxR = std::max(maxR, p[1]);
  }
  Raster out;
  out.width = out.height = side;
  out.channels = 4;
  out.pixels.assign(size_t(side) * side * 4, 0);
  const int W = image.source->getWidth(), H = image.source->getHeight();
  // If every grid point failed, the extent is still inverted and infinite, so this test also
  // returns the empty tile.
  if (!(minC < W && maxC > 0 && minR < H && maxR > 0)) return out;  // wholly outside: transparent
  // The finest level whose pixels are no smaller than the tile's.
  const double perPixel = std::max(maxC - minC, maxR - minR) / side;
  int level = 0;
  while (level + 1 < image.source->getNumLevels() && std::ldexp(1.0, level + 1) <= perPixel * 1.0001) ++level;
  const int lw = Support::levelSize(W, level), lh = Support::levelSize(H, level);
  // Taken from the real level size and not from a power of two, because level sizes are whole
  // numbers and the exact ratio may differ slightly.
  const double sx = double(lw) / W, sy = double(lh) / H;
  // The window is widened by a pixel or two on each side so that blending finds its neighbours,
  // then cut to the level. x1 and y1 are exclusive.
  const int x0 = std::max(0, int(std::floor(minC * sx)) - 1), y0 = std::max(0, int(std::floor(minR * sy)) - 1);
  const int x1 = std::min(lw, int(std::ceil(maxC * sx)) + 2), y1 = std::min(lh, int(std::ceil(maxR * sy)) + 2);
  if (x0 >= x1 || y0 >= y1) return out;
  const Raster src =
      withAlpha(renderWindow(image.source, image.display, style, level, x0, y0, x1 - x0, y1 - y0, callbacks, true));
  // Blending two palette colours could give a colour that is not in the palette, so such images
  // take the nearest pixel whatever the style says.
  const bool nearest = style.nearest || image.display.palette;
  const int ch = src.channels;  // 2 or 4
  for (int j = 0; j < side; ++j) {
    // The pixel's centre in grid cells: with a side of 256, row 0 lies at 0.03125 and the last at
    // 15.96875. The whole part picks the cell and the fraction the place within it.
    const double v = (j + 0.5) / side * kGrid;
    const int gj = std::min(kGrid - 1, int(v));
    const double fv = v - gj;
    uint8_t* o = out.row(j);
    for (int i = 0; i < side; ++i, o += 4) {
      const double u = (i + 0.5) / side * kGrid;
      const int gi = std::min(kGrid - 1, int(u));
      const double fu = u - gi;
      const int k00 = gj * (kGrid + 1) + gi, k10 = k00 + 1, k01 = k00 + kGrid + 1, k11 = k01 + 1;
      // One failed corner would make the interpolated position infinite or NaN, so the pixel is
      // left transparent.
      if (std::isinf(gx[k00]) || std::isinf(gx[k10]) || std::isinf(gx[k01]) || std::isinf(gx[k11])) continue;
      const double c = (gx[k00] * (1 - fu) + gx[k10] * fu) * (1 - fv) + (gx[k01] * (1 - fu) + gx[k11] * fu) * fv;
      const double r = (gy[k00] * (1 - fu) + gy[k10] * fu) * (1 - fv) + (gy[k01] * (1 - fu) + gy[k11] * fu) * fv;
      if (!(c >= 0 && r >= 0 && c < W && r < H)) continue;
      // Level pixel centres sit at half-integer positions.
      const double lc = c * sx - 0.5 - x0, lr = r * sy - 0.5 - y0;
      uint8_t px[4] = {0, 0, 0, 0};
      if (nearest) {
        // Adding the half back and rounding down finds the pixel that contains the point. The
        // alpha byte is copied along with the colour.
        const int ci = std::clamp(int(std::floor(lc + 0.5)), 0, src.width - 1);
        const int ri = std::clamp(int(std::floor(lr + 0.5)), 0, src.height - 1);
        std::memcpy(px, src.row(ri) + size_t(ci) * ch, size_t(ch));
      } else {
        // Beyond the outermost centres the index is clamped and the fraction becomes 0 or finds
        // the same pixel twice, so the edge pixel is repeated.
        const int c0 = std::clamp(int(std::floor(lc)), 0, src.width - 1),
                  r0 = std::clamp(int(std::floor(lr)), 0, src.height - 1);
        const int c1 = std::min(c0 + 1, src.width - 1), r1 = std::min(r0 + 1, src.height - 1);
        const double a = std::clamp(lc - c0, 0.0, 1.0), b = std::clamp(lr - r0, 0.0, 1.0);
        const uint8_t* p00 = src.row(r0) + size_t(c0) * ch;
        const uint8_t* p10 = src.row(r0) + size_t(c1) * ch;
        const uint8_t* p01 = src.row(r1) + size_t(c0) * ch;
        const uint8_t* p11 = src.row(r1) + size_t(c1) * ch;
        // Weights of transparent neighbours go to the others, so edges do not darken.
        double w[4] = {(1 - a) * (1 - b), a * (1 - b), (1 - a) * b, a * b}, total = 0;
        const uint8_t* q[4] = {p00, p10, p01, p11};
        for (int t = 0; t < 4; ++t) {
          // Alpha is the last channel. With four equal weights and one transparent neighbour,
          // total is 0.75 and dividing by it restores the full brightness.
          if (q[t][ch - 1] == 0) w[t] = 0;
          total += w[t];
        }
        // Nothing visible contributes, so the pixel stays transparent and the division below never
        // meets zero.
        if (total <= 0) continue;
        for (int s2 = 0; s2 < ch - 1; ++s2) {
          double sum = 0;
          for (int t = 0; t < 4; ++t) sum += w[t] * q[t][s2];
          px[s2] = static_cast<uint8_t>(std::lround(sum / total));
        }
        // Alpha is treated as on or off: any visible neighbour with weight makes the pixel fully
        // opaque.
        px[ch - 1] = 255;
      }
      // Gray and alpha are spread to four channels, as the tile has four whatever the source.
      if (ch == 2) {
        o[0] = o[1] = o[2] = px[0];
        o[3] = px[1];
      } else {
        std::memcpy(o, px, 4);
      }
    }
  }
  return out;
}

// Translates the DeepZoom level to the image's own level number, where 0 is full size, and renders
// the tile's rectangle there when the image has that level.
Raster TileService::deepZoomTile(const ServedImage& image, int level, int column, int row, const Style& style,
                                 SmartPointer<VD_ProcessCallbacks> callbacks) const {
  const Vandrel::Support::DeepZoom dz(image.source->getWidth(), image.source->getHeight());
  int x, y, w, h;
  dz.tileRect(level, column, row, x, y, w, h);
  const int reduction = dz.reduction(level);
  if (reduction < image.source->getNumLevels())
    return renderWindow(image.source, image.display, style, reduction, x, y, w, h, callbacks);
  // Below the file's coarsest level: that level, shrunk to this one.
  const int coarsest = image.source->getNumLevels() - 1;
  const int cw = Support::levelSize(image.source->getWidth(), coarsest);
  const int ch = Support::levelSize(image.source->getHeight(), coarsest);
  // Pixels of the coarsest level per tile pixel. With reduction 7 and coarsest level 5 it is 4, so
  // a tile 50 pixels wide from x = 0 reads columns 0 to 199.
  const double f = std::ldexp(1.0, reduction - coarsest);
  const int cx = int(std::floor(x * f)), cy = int(std::floor(y * f));
  // Level sizes are rounded, so the scaled rectangle can reach past the coarsest level and is cut
  // to it.
  const int cx1 = std::min(cw, int(std::ceil((x + w) * f))), cy1 = std::min(ch, int(std::ceil((y + h) * f)));
  Raster r = renderWindow(image.source, image.display, style, coarsest, cx, cy, cx1 - cx, cy1 - cy, callbacks);
  return resizeNearest(r, w, h);
}

// Returns the transform from the given CRS to the image's, built on first use and kept per image
// name and CRS text. The lock is held while building, so two requests do not construct the same
// one.
std::shared_ptr<Support::CoordinateTransform> TileService::transformFrom(const std::string& crsText,
                                                                         const ServedImage& image) {
  std::lock_guard<std::mutex> g(transformLock);
  // The reference creates an empty slot for a new key. If building fails the slot stays empty, and
  // the next request with that text tries again.
  auto& slot = transforms[image.name + "|" + crsText];
  if (!slot) {
    Support::Crs from = Support::Crs::tryFromUserInput(crsText);
    if (from.empty()) throw BadRequest{"crs takes a CRS such as EPSG:4326, not \"" + crsText + "\""};
    try {
      slot = std::make_shared<Support::CoordinateTransform>(from, image.crs);
    } catch (const Exception& e) {
      throw BadRequest{textOf(e)};
    }
  }
  return slot;
}

// The two numbers are pixel column and row for a plain image, map coordinates in the image's CRS
// for a georeferenced one, or coordinates in the CRS named by the crs argument.
HttpResponse TileService::pointAnswer(const HttpRequest& request, const ServedImage& image, double x, double y) {
  double col = x, row = y, mx = x, my = y;
  if (image.georeferenced) {
    const std::string crsText = request.arg("crs");
    // forward converts mx and my in place, so from here on they are in the image's CRS whichever
    // form the request used.
    if (!crsText.empty() && !transformFrom(crsText, image)->forward(mx, my))
      return HttpResponse::text(404, "the point has no place in " + image.name + "'s CRS");
    const auto p = image.transform.applyInverse(mx, my);
    col = p[0], row = p[1];
  } else if (!request.arg("crs").empty()) {
    throw BadRequest{image.name + " is not georeferenced: points are pixel columns and rows"};
  }
  // Written as a negated test so that NaN coordinates count as outside too.
  if (!(col >= 0 && row >= 0 && col < image.source->getWidth() && row < image.source->getHeight()))
    return HttpResponse::text(404, "the point lies outside " + image.name);
  // Rounding down gives the pixel that contains the point: 512.5,300 reads column 512, row 300.
  const int c = int(std::floor(col)), r = int(std::floor(row));
  std::vector<double> values;
  try {
    // Read from the source itself, so band choice and rescaling in the request do not change the
    // answer.
    values = pixelValues(image.source, c, r);
  } catch (const Exception& e) {
    return HttpResponse::text(500, textOf(e));
  }
  std::string body = "{\"pixel\":[" + std::to_string(c) + "," + std::to_string(r) + "],\"values\":[";
  // JSON has no NaN, so such a value is written as the string "nan".
  for (size_t i = 0; i < values.size(); ++i)
    body += (i ? "," : "") + (std::isnan(values[i]) ? std::string("\"nan\"") : number(values[i]));
  body += "]";
  if (image.georeferenced) {
    body += ",\"map\":[" + number(mx) + "," + number(my) + "],\"crs\":" + jsonText(image.crs.name());
    double lon = mx, lat = my;
    // The kept transform leads from degrees to the image's CRS, so it is run backwards here. If
    // that fails the answer merely lacks its lonlat member.
    if (transformFrom("EPSG:4326", image)->inverse(lon, lat))
      body += ",\"lonlat\":[" + number(lon) + "," + number(lat) + "]";
  }
  HttpResponse out;
  out.contentType = "application/json";
  out.body = body + "}";
  return out;
}

namespace {

// Gives the host for the absolute tile addresses in the TileJSON and WMTS documents. Colons and
// brackets are allowed for a port and for IPv6 hosts; any other unexpected character discards the
// whole header.
std::string hostOf(const HttpRequest& request) {
  std::string host = request.header("Host");
  // A Host header is only echoed back when it looks like one.
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == '-' || c == '[' || c == ']'))
      return "localhost";
  return host.empty() ? "localhost" : host;
}

}  // namespace

// The placeholders in braces stay literal for the client to fill in. The starting zoom is two
// above the minimum but at most the maximum: 8 to 14 starts at 10, and 8 to 9 starts at 9.
std::string TileService::tileJson(const HttpRequest& request, const ServedImage& image) const {
  const Support::Box& b = image.lonLat;
  const std::string url = "http://" + hostOf(request) + "/" + image.name + "/tiles/{z}/{x}/{y}.png";
  return "{\"tilejson\":\"3.0.0\",\"name\":" + jsonText(image.name) + ",\"tiles\":[" + jsonText(url) +
         "],\"minzoom\":" + std::to_string(image.minZoom) + ",\"maxzoom\":" + std::to_string(image.maxZoom) +
         ",\"bounds\":[" + number(b.minX) + "," + number(b.minY) + "," + number(b.maxX) + "," + number(b.maxY) +
         "],\"center\":[" + number((b.minX + b.maxX) / 2) + "," + number((b.minY + b.maxY) / 2) + "," +
         std::to_string(std::min(image.maxZoom, image.minZoom + 2)) + "]}";
}

std::string TileService::wmtsCapabilities(const HttpRequest& request, const ServedImage& image) const {
  const Support::Box& b = image.lonLat;
  const std::string base = "http://" + hostOf(request) + "/" + image.name;
  std::string matrices;
  // The matrices start at zoom 0 even when minZoom is higher, so each identifier equals the zoom
  // used in the tile address.
  for (int z = 0; z <= image.maxZoom; ++z) {
    // The scale denominator of a zoom: metres per pixel over the standard 0.28 mm pixel.
    const double scale = Support::WebMercator::resolution(z) / 0.00028;
    // Tiles per side double with each zoom: 1 at zoom 0, 8 at zoom 3.
    const std::string n = std::to_string(1LL << z);
    matrices += "      <TileMatrix>\n        <ows:Identifier>" + std::to_string(z) +
                "</ows:Identifier>\n        <ScaleDenominator>" + number(scale) +
                "</ScaleDenominator>\n        <TopLeftCorner>-20037508.3427892 20037508.3427892</TopLeftCorner>\n"
                "        <TileWidth>256</TileWidth>\n        <TileHeight>256</TileHeight>\n        <MatrixWidth>" +
                n + "</MatrixWidth>\n        <MatrixHeight>" + n + "</MatrixHeight>\n      </TileMatrix>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Capabilities xmlns=\"http://www.opengis.net/wmts/1.0\" xmlns:ows=\"http://www.opengis.net/ows/1.1\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.0.0\">\n"
         "  <ows:ServiceIdentification>\n    <ows:Title>vdtool serve</ows:Title>\n"
         "    <ows:ServiceType>OGC WMTS</ows:ServiceType>\n    <ows:ServiceTypeVersion>1.0.0</ows:ServiceTypeVersion>\n"
         "  </ows:ServiceIdentification>\n  <Contents>\n    <Layer>\n      <ows:Title>" +
         htmlText(image.name) + "</ows:Title>\n      <ows:WGS84BoundingBox>\n        <ows:LowerCorner>" +
         number(b.minX) + " " + number(b.minY) + "</ows:LowerCorner>\n        <ows:UpperCorner>" + number(b.maxX) +
         " " + number(b.maxY) + "</ows:UpperCorner>\n      </ows:WGS84BoundingBox>\n      <ows:Identifier>" +
         htmlText(image.name) +
         "</ows:Identifier>\n      <Style isDefault=\"true\"><ows:Identifier>default</ows:Identifier></Style>\n"
         "      <Format>image/png</Format>\n      "
         "<TileMatrixSetLink><TileMatrixSet>GoogleMapsCompatible</TileMatrixSet></TileMatrixSetLink>\n"
         "      <ResourceURL format=\"image/png\" resourceType=\"tile\" template=\"" +
         htmlText(base) +
         "/tiles/{TileMatrix}/{TileCol}/{TileRow}.png\"/>\n    </Layer>\n    <TileMatrixSet>\n"
         "      <ows:Identifier>GoogleMapsCompatible</ows:Identifier>\n"
         "      <ows:SupportedCRS>urn:ogc:def:crs:EPSG::3857</ows:SupportedCRS>\n"
         "      <WellKnownScaleSet>urn:ogc:def:wkss:OGC:1.0:GoogleMapsCompatible</WellKnownScaleSet>\n" +
         matrices + "    </TileMatrixSet>\n  </Contents>\n</Capabilities>\n";
}

// Collects what the service needs to know about one source. Each early return still gives an image
// that can be shown by its pixels, as georeferenced is set only after all the map values are
// known.
ServedImage serveImage(const std::string& name, const std::string& shown, SmartPointer<ImageSource> source,
                       const std::string& info) {
  ServedImage image;
  image.name = name;
  image.shown = shown;
  image.source = source;
  image.info = info;
  image.display = displayOf(source);
  // Changes whenever the shown text, the size or the info text does. It enters every cache key and
  // thereby the ETags.
  image.version =
      hashOf(shown + "|" + std::to_string(source->getWidth()) + "x" + std::to_string(source->getHeight()) + "|" + info);
  image.crs = Support::Crs::fromMetadata(source->getMetadata());
  image.transform = Support::AffineTransform::ofSource(*source);
  if (image.crs.empty() || image.transform.isNull() || !image.transform.isInvertible()) return image;
  try {
    Support::CoordinateTransform toDegrees(image.crs, Support::Crs::fromEpsg(4326));
    // The outline, 16 points an edge, in degrees.
    const int W = source->getWidth(), H = source->getHeight();
    // Starts inverted so that the first converted point sets all four sides. If none converts it
    // stays inverted, and the check after the loop returns.
    Support::Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    // The edges are sampled, not just the corners, because a straight edge can become a curve in
    // degrees and bulge past them. Points that do not convert are skipped.
    for (int i = 0; i <= 16; ++i)
      for (auto [c, r] :
           {std::pair{W * i / 16.0, 0.0}, {W * i / 16.0, double(H)}, {0.0, H * i / 16.0}, {double(W), H * i / 16.0}}) {
        auto p = image.transform.apply(c, r);
        if (!toDegrees.forward(p[0], p[1])) continue;
        b.minX = std::min(b.minX, p[0]), b.maxX = std::max(b.maxX, p[0]);
        b.minY = std::min(b.minY, p[1]), b.maxY = std::max(b.maxY, p[1]);
      }
    if (!(b.minX <= b.maxX && b.minY <= b.maxY)) return image;
    image.lonLat = b;
    // Metres per pixel of Web Mercator at the image's centre, across one pixel.
    auto a = image.transform.apply(W / 2.0, H / 2.0), c = image.transform.apply(W / 2.0 + 1, H / 2.0 + 1);
    double ax = a[0], ay = a[1], cx = c[0], cy = c[1];
    if (!toDegrees.forward(ax, ay) || !toDegrees.forward(cx, cy)) return image;
    double mx0, my0, mx1, my1;
    Support::WebMercator::fromLonLat(ax, ay, mx0, my0);
    Support::WebMercator::fromLonLat(cx, cy, mx1, my1);
    // The two points are one pixel apart in both column and row, so their distance is a diagonal.
    // For square pixels of 10 metres it is 14.14, and dividing by the root of 2 gives 10 back.
    const double metres = std::hypot(mx1 - mx0, my1 - my0) / std::sqrt(2.0);
    image.maxZoom = Support::WebMercator::zoomForResolution(metres);
    // Each level halves the image, which matches one zoom. With a maxZoom of 14 and 6 levels the
    // minimum is 9.
    image.minZoom = std::max(0, image.maxZoom - (source->getNumLevels() - 1));
    image.georeferenced = true;
  } catch (const Exception&) {
    // A CRS PROJ cannot take to degrees: the image is shown as its pixel pyramid.
  }
  return image;
}

// Makes one URL name per entry, in the same order. "/data/dem.tif" and "/old/dem.vrt" become "dem"
// and "dem-2".
std::vector<std::string> shortNames(const std::vector<std::string>& shown) {
  std::vector<std::string> names;
  for (const std::string& s : shown) {
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole text is kept.
    std::string file = s.substr(s.find_last_of('/') + 1);
    const size_t q = file.find_first_of("?#");
    if (q != std::string::npos) file = file.substr(0, q);
    const size_t dot = file.find('.');
    // Cut at the first dot, so "scene.tar.gz" becomes "scene". A leading dot is left alone, as
    // cutting there would leave nothing.
    if (dot != std::string::npos && dot > 0) file = file.substr(0, dot);
    std::string name;
    for (char c : file)
      name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
    // "static" begins the path of the viewer's own files, so it is not given to an image. A text
    // ending in a slash leaves an empty name and also becomes "image".
    if (name.empty() || name == "static") name = "image";
    std::string unique = name;
    // Counts up until the name is free, which also steps over an entry that is itself called
    // "dem-2".
    for (int n = 2; std::find(names.begin(), names.end(), unique) != names.end(); ++n)
      unique = name + "-" + std::to_string(n);
    names.push_back(unique);
  }
  return names;
}

}  // namespace vdtool
