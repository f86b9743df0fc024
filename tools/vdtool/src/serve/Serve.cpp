// vdtool serve and vdtool tiles: images in a browser, or their tiles as a folder tree.
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include <vandrel/support/ThreadPool.h>

#include "../Cli.h"
#include "HttpServer.h"
#include "TileService.h"

extern char** environ;

namespace vdtool {

using namespace Vandrel;

const char* const kServeUsage =
    "usage: vdtool serve FILE|URL... [--bind ADDR] [--port N] [--open] [--cache-mb N]\n"
    "           [--renders N] [--queue N]\n"
    "\n"
    "Serves the images over HTTP/1.1 for a browser or a web map: a viewer page at /, each image\n"
    "under a short name (its file name without the suffix): /NAME/ (viewer), /NAME/info.json,\n"
    "/NAME/preview.png?size=WxH, /NAME/pyramid.dzi and /NAME/pyramid_files/L/C_R.jpg|png (its own\n"
    "pixel pyramid as DeepZoom tiles), /NAME/point/X,Y?crs=CRS (the values at a point) and, for\n"
    "georeferenced images, Web Mercator map tiles /NAME/tiles/Z/X/Y.png|jpg|webp with\n"
    "/NAME/tilejson.json and /NAME/WMTSCapabilities.xml. Tiles take ?bands=3,2,1, ?rescale=MIN,MAX\n"
    "and ?resampling=NAME; nodata and areas outside the image are transparent in PNG tiles.\n"
    "It listens on 127.0.0.1 (--bind 0.0.0.0 serves the network) at port 8080 (--port 0: any free\n"
    "one); --open starts the desktop's browser on the page. Only the images named here are served.\n"
    "Encoded tiles are kept in memory (--cache-mb, 64 by default). At most --renders requests (32)\n"
    "render at once and --queue more (256) wait for their turn; beyond that the answer is 503 with\n"
    "Retry-After, so an overload never grows memory. Ctrl-C stops the server.\n";

const char* const kTilesUsage =
    "usage: vdtool tiles IN OUTDIR [--xyz | --dzi] [--format jpg|png|webp] [--zoom A-B]\n"
    "\n"
    "Writes the tiles `vdtool serve` would answer as a folder tree, for hosting without a server:\n"
    "--xyz (the default for georeferenced images) writes OUTDIR/Z/X/Y.FORMAT Web Mercator tiles for\n"
    "the zooms A to B (the image's own range by default) and OUTDIR/tilejson.json; --dzi (the\n"
    "default otherwise) writes OUTDIR.dzi and OUTDIR_files/L/C_R.FORMAT. PNG by default for map\n"
    "tiles (transparent outside the image), JPEG for DeepZoom.\n";

namespace {

// Short names are worked out over the whole list at once, and names[i], shown[i] and images[i] all
// belong to inputs[i]. A failure to open one input ends the whole command.
std::vector<ServedImage> openAll(const std::vector<std::string>& inputs) {
  std::vector<std::string> shown;
  for (const std::string& in : inputs) shown.push_back(shownName(in));
  const std::vector<std::string> names = shortNames(shown);
  std::vector<ServedImage> images;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SmartPointer<ImageSource> source = openInput(inputs[i]);
    images.push_back(serveImage(names[i], shown[i], source, infoJson(source, shown[i])));
  }
  return images;
}

// Failing to start a browser is only reported, because the server is already running and stays
// useful without one.
void openBrowser(const std::string& url) {
  // The desktop's opener, run directly (no shell sees the URL).
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  pid_t pid;
  // posix_spawnp returns an error number instead of setting errno, so any non-zero result is a
  // failure. It searches PATH for the program.
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    std::fprintf(stderr, "vdtool serve: cannot start a browser (xdg-open); open %s yourself\n", url.c_str());
}

}  // namespace

int runServe(const std::vector<std::string>& argv) {
  Args args(argv, {"--open"}, {"--bind", "--port", "--cache-mb", "--renders", "--queue"});
  if (args.positional().empty()) usageError("serve takes one or more FILEs or URLs");
  const std::string bind = args.get("--bind", "127.0.0.1");
  const int port = args.getInt("--port", 8080, 0, 65535);
  TileService::Settings settings;
  // Megabytes become bytes by a shift of 20: 64 gives 67108864. A value of 0 is accepted.
  settings.cacheBytes = size_t(args.getInt("--cache-mb", 64, 0, 65536)) << 20;
  settings.maxRenders = args.getInt("--renders", settings.maxRenders, 1, 4096);
  settings.maxWaiting = args.getInt("--queue", settings.maxWaiting, 0, 65536);
  // All images are opened before the port is bound, so no request can arrive for an image that is
  // not ready. The service is declared before the server because locals are destroyed in reverse:
  // the connection threads end before the service they call.
  TileService service(openAll(args.positional()), settings);
  std::unique_ptr<HttpServer> server;
  try {
    // The lambda holds the service by reference and runs on connection threads, up to 1024
    // connections at a time.
    server =
        std::make_unique<HttpServer>(bind, port, 1024, [&service](const HttpRequest& r) { return service.handle(r); });
  } catch (const std::exception& e) {
    // Whatever stops the server from starting, such as a malformed address or a port in use, ends
    // the command as a usage error.
    throw Failure(kUsageError, e.what());
  }
  const std::string host = bind == "0.0.0.0" || bind == "::" ? "127.0.0.1" : bind;
  const std::string url = "http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                          std::to_string(server->port()) + "/";
  std::printf("serving %zu image%s at %s\n", service.served().size(), service.served().size() == 1 ? "" : "s",
              url.c_str());
  for (const ServedImage& image : service.served())
    std::printf("  %s%s/  %s%s\n", url.c_str(), image.name.c_str(), image.shown.c_str(),
                image.georeferenced ? "" : " (not georeferenced: its pixel pyramid)");
  // Into a pipe or file stdout is buffered in blocks; without the flush a script waiting for the
  // URL would see nothing while the server runs.
  std::fflush(stdout);
  if (args.has("--open")) openBrowser(url);
  while (!Console::interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Waits for the connection threads, so the message below appears only once serving has really
  // ended.
  server->stop();
  std::fprintf(stderr, "vdtool serve: stopped\n");
  return Console::interruptedExit();
}

namespace {

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing writes out the last buffered bytes, so the check has to come after it: a full disk may
  // show up only here.
  out.close();
  if (!out) throw Failure(kOutputError, "cannot write " + path);
}

// A folder that exists already is fine, so a second run can write into the same tree. Only the
// last path component is made, so callers create parents first.
void makeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) throw Failure(kOutputError, "cannot make the folder " + path);
}

}  // namespace

// Settles the layout and format, makes all folders, lists each tile as a job and then renders the
// jobs in parallel. The first error stops the run; tiles already written stay on disk.
int runTiles(const std::vector<std::string>& argv) {
  Args args(argv, {"--xyz", "--dzi"}, {"--format", "--zoom"});
  if (args.positional().size() != 2) usageError("tiles takes IN and OUTDIR");
  if (args.has("--xyz") && args.has("--dzi")) usageError("give one of --xyz and --dzi");
  // An empty format means none was given; the default is chosen further down, once the layout is
  // known.
  std::string format = args.get("--format");
  if (format == "jpeg") format = "jpg";
  if (!format.empty() && format != "jpg" && format != "png" && format != "webp")
    usageError("--format takes jpg, png or webp, not \"" + format + "\"");
  std::vector<ServedImage> images = openAll({args.positional()[0]});
  const ServedImage& image = images[0];
  // An explicit option wins; otherwise georeferenced images get map tiles and the rest get their
  // pixel pyramid.
  const bool xyz = args.has("--xyz") || (!args.has("--dzi") && image.georeferenced);
  if (xyz && !image.georeferenced)
    throw Failure(kInputError, image.shown + " is not georeferenced: it has no map tiles (try --dzi)");
  if (format.empty()) format = xyz ? "png" : "jpg";
  int z0 = image.minZoom, z1 = image.maxZoom;
  if (args.has("--zoom")) {
    const std::string z = args.get("--zoom");
    // Both numbers must be present: "3-7" is accepted, a lone "5" is not. The upper limit also
    // keeps the shift 1 << z below within an int.
    if (std::sscanf(z.c_str(), "%d-%d", &z0, &z1) != 2 || z0 < 0 || z1 < z0 || z1 > Support::WebMercator::kMaxZoom)
      usageError("--zoom takes A-B, 0 <= A <= B <= 30, not \"" + z + "\"");
  }
  if (!xyz && args.has("--zoom")) usageError("--zoom is for map tiles (--xyz)");
  // The images move into the service, so from here on the code uses served and no longer the image
  // reference into the old vector.
  TileService service(std::move(images), TileService::Settings());
  const ServedImage& served = service.served()[0];
  // The DeepZoom names are made by appending to this path: "out/" would give "out/.dzi" instead of
  // "out.dzi". A lone "/" is kept.
  std::string out = args.positional()[1];
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  const Style style;
  auto callbacks = Console::callbacks("tiles");

  // Every tile is rendered on the shared pool; files are written as they finish.
  struct Job {
    // Zoom, column and row for map tiles; level, column and row for DeepZoom. Both layouts list
    // the column before the row.
    int a, b, c;
  };
  std::vector<Job> jobs;
  if (xyz) {
    makeFolder(out);
    for (int z = z0; z <= z1; ++z) {
      // The tiles the image's bounds touch.
      double x0, y0, x1, y1;
      // The north-west corner gives the first column and row, the south-east corner the last.
      Support::WebMercator::fromLonLat(served.lonLat.minX, served.lonLat.maxY, x0, y0);
      Support::WebMercator::fromLonLat(served.lonLat.maxX, served.lonLat.minY, x1, y1);
      // Tile width in projected units: the world's full width halved once per zoom.
      const double side = 2 * Support::WebMercator::kHalfWorld / std::ldexp(1.0, z);
      const int n = 1 << z;
      // At zoom 1 a tile is half the world wide, so x = 0 gives column 1, while the world's east
      // edge gives 2 and is clamped to 1, the last column.
      const int tx0 = std::clamp(int(std::floor((x0 + Support::WebMercator::kHalfWorld) / side)), 0, n - 1);
      const int tx1 = std::clamp(int(std::floor((x1 + Support::WebMercator::kHalfWorld) / side)), 0, n - 1);
      // Rows count from the north while the projected y grows northwards, hence the subtraction
      // from the top edge.
      const int ty0 = std::clamp(int(std::floor((Support::WebMercator::kHalfWorld - y0) / side)), 0, n - 1);
      const int ty1 = std::clamp(int(std::floor((Support::WebMercator::kHalfWorld - y1) / side)), 0, n - 1);
      makeFolder(out + "/" + std::to_string(z));
      for (int x = tx0; x <= tx1; ++x) {
        // Folders are made here on one thread, before any job runs, so the workers only have to
        // write files.
        makeFolder(out + "/" + std::to_string(z) + "/" + std::to_string(x));
        for (int y = ty0; y <= ty1; ++y) jobs.push_back({z, x, y});
      }
    }
  } else {
    const Support::DeepZoom dz(served.source->getWidth(), served.source->getHeight());
    makeFolder(out + "_files");
    for (int level = dz.maxLevel(); level >= 0; --level) {
      makeFolder(out + "_files/" + std::to_string(level));
      for (int r = 0; r < dz.rows(level); ++r)
        for (int c = 0; c < dz.columns(level); ++c) jobs.push_back({level, c, r});
    }
    // The descriptor is obtained by asking the service as a browser would, so the file matches
    // what the server answers. The callbacks are filled in because calling an empty std::function
    // throws.
    HttpRequest none;
    none.header = [](const std::string&) { return std::string(); };
    none.clientGone = [] { return false; };
    none.method = "GET";
    none.path = "/" + served.name + "/pyramid.dzi";
    const HttpResponse dzi = service.handle(none);
    writeFile(out + ".dzi", dzi.body);
  }
  // next is the index of the first unclaimed job; done counts finished tiles for the progress
  // display only.
  std::atomic<size_t> next{0}, done{0};
  std::exception_ptr failure;
  std::mutex failureLock;
  auto work = [&] {
    // The atomic increment gives each job to exactly one worker. Once the list is used up, next
    // may run past its end, which only ends the loops.
    for (size_t i; (i = next++) < jobs.size();) {
      if (Console::interrupted()) return;
      const Job& j = jobs[i];
      try {
        const Raster r = xyz ? service.webMercatorTile(served, j.a, j.b, j.c, style, callbacks)
                             : service.deepZoomTile(served, j.a, j.b, j.c, style, callbacks);
        const std::string path =
            xyz ? out + "/" + std::to_string(j.a) + "/" + std::to_string(j.b) + "/" + std::to_string(j.c) + "." + format
                : out + "_files/" + std::to_string(j.a) + "/" + std::to_string(j.b) + "_" + std::to_string(j.c) + "." +
                      format;
        writeFile(path, encodeRaster(r, format));
      } catch (...) {
        // Several workers can fail at the same time; the lock lets the first exception stay and
        // drops the later ones.
        std::lock_guard<std::mutex> g(failureLock);
        if (!failure) failure = std::current_exception();
        // Moves the counter to the end so that no new jobs are claimed; tiles already in progress
        // still finish.
        next = jobs.size();
        return;
      }
      callbacks->updateStatus(float(++done) / float(jobs.size()));
    }
  };
  // Starts one loop per pool thread, not one call per tile, so a worker with quick tiles simply
  // takes more of them.
  Support::ThreadPool::shared().parallelFor(Support::ThreadPool::threads(), [&](int) { work(); });
  // The error is raised again on the calling thread, and ahead of the interrupt check, so a real
  // failure is not reported as an interruption.
  if (failure) std::rethrow_exception(failure);
  if (Console::interrupted()) return Console::interruptedExit();
  std::printf("wrote %zu tiles to %s%s\n", jobs.size(), out.c_str(), xyz ? "/" : "_files/");
  return kOk;
}

}  // namespace vdtool
