// The compiled part of the Python package: sources, reads into NumPy memory, the navigator, errors.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <vandrel/formats.h>
#include <vandrel/jpeg2000/Jpeg2000Format.h>
#include <vandrel/png/PngFormat.h>
#include <vandrel/support/Crs.h>
#include <vandrel/support/FormatRegistry.h>
#include <vandrel/support/SizedRead.h>
#include <vandrel/support/Warp.h>
#include <vandrel/tiff/TiffFormat.h>
#include <vandrel/vd_common.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;
using namespace Vandrel;

namespace {

using Rect = _rect<int, CoordinateSystemProperties::Screen>;

// ---- Errors -------------------------------------------------------------------------------------

PyObject* vandrelError = nullptr;    // vandrel.VandrelError(RuntimeError)
PyObject* vandrelIOError = nullptr;  // vandrel.VandrelIOError(OSError)
// Derived from VandrelError at module set-up, so Python code catching VandrelError also catches an
// interrupted decode.
PyObject* interruptedError = nullptr;

// Python should show some text even when an exception carries a null or empty message.
const char* textOf(const Exception& e) { return e.what() && *e.what() ? e.what() : "unknown error"; }

// Maps library exceptions to Python ones. The general Exception comes last because it would
// otherwise catch the specific types above it. An exception of another kind leaves this function,
// and pybind11 then tries its next translator.
void translateExceptions(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const IOException& e) {
    PyErr_SetString(vandrelIOError, textOf(e));
  } catch (const MalformedURLException& e) {
    PyErr_SetString(PyExc_ValueError, textOf(e));
  } catch (const InvalidArgumentException& e) {
    PyErr_SetString(PyExc_ValueError, textOf(e));
  } catch (const GeometryException& e) {
    PyErr_SetString(PyExc_ValueError, textOf(e));
  } catch (const OutOfMemoryException& e) {
    PyErr_SetString(PyExc_MemoryError, textOf(e));
  } catch (const Interrupt& e) {
    PyErr_SetString(interruptedError, textOf(e));
  } catch (const Exception& e) {
    PyErr_SetString(vandrelError, textOf(e));
  }
}

// ---- Sample types -------------------------------------------------------------------------------

py::dtype dtypeOf(ImageBufferInfo::SampleType t) {
  // UInt8 and any type not listed share the default branch.
  switch (t) {
    case ImageBufferInfo::UInt16: return py::dtype::of<uint16_t>();
    case ImageBufferInfo::UInt32: return py::dtype::of<uint32_t>();
    case ImageBufferInfo::Int8: return py::dtype::of<int8_t>();
    case ImageBufferInfo::Int16: return py::dtype::of<int16_t>();
    case ImageBufferInfo::Int32: return py::dtype::of<int32_t>();
    case ImageBufferInfo::Float32: return py::dtype::of<float>();
    case ImageBufferInfo::Float64: return py::dtype::of<double>();
    default: return py::dtype::of<uint8_t>();
  }
}

// The reverse of dtypeOf. Types are compared as NumPy compares them, so a 16-bit type in foreign
// byte order is not equal to uint16 and ends in the error.
ImageBufferInfo::SampleType sampleTypeOf(const py::dtype& d) {
  if (d.equal(py::dtype::of<uint8_t>())) return ImageBufferInfo::UInt8;
  if (d.equal(py::dtype::of<uint16_t>())) return ImageBufferInfo::UInt16;
  if (d.equal(py::dtype::of<uint32_t>())) return ImageBufferInfo::UInt32;
  if (d.equal(py::dtype::of<int8_t>())) return ImageBufferInfo::Int8;
  if (d.equal(py::dtype::of<int16_t>())) return ImageBufferInfo::Int16;
  if (d.equal(py::dtype::of<int32_t>())) return ImageBufferInfo::Int32;
  if (d.equal(py::dtype::of<float>())) return ImageBufferInfo::Float32;
  if (d.equal(py::dtype::of<double>())) return ImageBufferInfo::Float64;
  throw py::value_error("unsupported dtype " + py::str(py::object(d)).cast<std::string>() +
                        ": use uint8, uint16, uint32, int8, int16, int32, float32 or float64");
}

// ---- Progress and interruption from Python -------------------------------------------------------

// Runs while the decode holds no GIL: each poll takes the GIL, lets Python handle pending signals
// (Ctrl-C) and calls the progress callable; an exception from either stops the decode and is
// raised again once the decoder has unwound.
class PythonCallbacks : public VD_ProcessCallbacks {
 public:
  explicit PythonCallbacks(py::object progress) : progress(std::move(progress)) {}
  // Dropping Python references needs the GIL, and the last owner may let go without it. The
  // members are emptied inside the body because their own destructors run after gil has been given
  // back.
  ~PythonCallbacks() override {
    py::gil_scoped_acquire gil;
    progress = py::object();
    pending.reset();
  }

  bool hasBeenTerminated() override {
    // Tested before the GIL is taken, so once a stop is noted the remaining polls return at once.
    if (stopped) return true;
    py::gil_scoped_acquire gil;
    // Python runs signal handlers on its main thread only; on another thread this call reports
    // nothing.
    if (PyErr_CheckSignals() != 0) {
      pending.emplace();  // takes the error Python just set
      stopped = true;
    }
    return stopped;
  }

  void updateStatus(float value) override {
    // is_none() compares a pointer only, so a read without a progress callable never waits for the
    // GIL here.
    if (stopped || progress.is_none()) return;
    py::gil_scoped_acquire gil;
    try {
      progress(value);
    } catch (py::error_already_set& e) {
      pending.emplace(std::move(e));
      stopped = true;
    }
  }

  /// Raises what stopped the decode when Python stopped it; call with the GIL held.
  void raisePending() {
    if (!pending) return;
    // Moved to a local and cleared first, so that a second call does not raise the same error
    // again.
    py::error_already_set e = std::move(*pending);
    pending.reset();
    throw e;
  }

 private:
  py::object progress;
  std::optional<py::error_already_set> pending;
  std::atomic<bool> stopped{false};  // asked from the pool's threads too
};

// Takes strings and path objects alike; os.fspath raises TypeError for anything else, such as a
// number.
std::string fsPath(const py::object& path) {
  return py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
}

// ---- Sources ------------------------------------------------------------------------------------

struct Layout {
  // The sample layout shared by decodes and array shapes. bands counts every sample of a pixel,
  // alpha included.
  ColorSpace space;
  ImageBufferInfo::SampleType type;
  int bands;
};

Support::HttpOptions httpOptions(const Support::StoreSettings& settings) {
  Support::HttpOptions o;
  o.storeSettings = settings;
  return o;
}

// A light handle for Python: copies share one ImageSource through the smart pointer, so a
// Navigator's copy keeps the image open after the Python Source is gone. The path is for display;
// opening uses the original text.
class Source {
 public:
  /// settings: object store settings (AWS_*, GS_*, AZURE_*), looked up before the environment.
  Source(const std::string& path, const Support::StoreSettings& settings)
      : path(Support::displayLocation(path)), source(openImage(path, httpOptions(settings))) {}
  /// An image that is not a file of its own, such as a warped view of one.
  Source(std::string shown, SmartPointer<ImageSource> image) : path(std::move(shown)), source(std::move(image)) {}

  /// Where it was opened from, without credentials: what path, repr and errors show.
  const std::string& getPath() const { return path; }
  int width() const { return source->getWidth(); }
  int height() const { return source->getHeight(); }
  int numLevels() const { return source->getNumLevels(); }

  // Each halving rounds up: a width of 1001 gives 501, 251 and 126 for levels 1 to 3. The 64-bit
  // type keeps w + 1 from overflowing. The level is not checked here; callers use checkLevel first
  // or take it from numLevels().
  std::pair<int, int> levelSize(int level) const {
    int64_t w = width(), h = height();
    for (int i = 0; i < level; ++i) w = (w + 1) / 2, h = (h + 1) / 2;
    return {static_cast<int>(w), static_cast<int>(h)};
  }

  std::vector<std::pair<int, int>> levels() const {
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < numLevels(); ++i) out.push_back(levelSize(i));
    return out;
  }

  Layout layout() const {
    const ColorSpace& cs = source->getColorSpace();
    const Pixel& p = source->getDefaultPixel();
    // A source whose default pixel has no data gives no sample type there, so 8-bit unsigned is
    // assumed.
    ImageBufferInfo::SampleType t = p.getData() ? p.getProperties().getSampleType() : ImageBufferInfo::UInt8;
    return Layout{cs, t, cs.samplesPerPixel()};
  }

  SmartPointer<ImageSource> handle() const { return source; }

 private:
  std::string path;
  SmartPointer<ImageSource> source;
};

void checkLevel(const Source& s, int level) {
  // Levels count from 0, so a source with 4 levels takes 0 to 3.
  if (level < 0 || level >= s.numLevels())
    throw py::value_error("level " + std::to_string(level) + " is outside 0.." + std::to_string(s.numLevels() - 1));
}

// A Python int of any size as a C++ value: false when it does not fit in 64 bits. Floats and
// other types are a TypeError, as for any whole-number argument.
bool wholeNumber(const py::handle& item, const char* what, long long& value) {
  // Python's bool is a kind of int and passes, True as 1.
  if (!PyLong_Check(item.ptr())) throw py::type_error(std::string(what) + " must be whole numbers");
  int overflow = 0;
  value = PyLong_AsLongLongAndOverflow(item.ptr(), &overflow);
  // -1 is also an ordinary value, so only a set Python error tells a failure apart. A number too
  // large sets overflow instead and raises nothing.
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  return overflow == 0;
}

// Turns (x, y, width, height) into a Rect whose corners are both inside: (10, 20, 100, 50) becomes
// (10, 20) to (109, 69). None means the entire level.
Rect windowRect(const Source& s, int level, const py::object& window) {
  auto [lw, lh] = s.levelSize(level);
  if (window.is_none()) return Rect(_point<int>(0, 0, 0), _point<int>(lw - 1, lh - 1, 0));
  std::vector<py::object> items;
  // Collected first, so that any iterable works and its length can be checked before the items are
  // used.
  for (py::handle item : py::iter(window)) items.push_back(py::reinterpret_borrow<py::object>(item));
  if (items.size() != 4) throw py::value_error("window must be (x, y, width, height)");
  long long v[4];
  bool fits = true;
  // The call stands before fits in the condition, so every item is type-checked even after an
  // earlier one was too large.
  for (size_t k = 0; k < 4; ++k) fits = wholeNumber(items[k], "window items", v[k]) && fits;
  const long long x = v[0], y = v[1], w = v[2], h = v[3];
  // Tested only when all four fit, since v holds no usable number for an item that overflowed.
  if (fits && (w <= 0 || h <= 0)) throw py::value_error("window width and height must be positive");
  // Compared without adding, so that no sum can overflow.
  if (!fits || x < 0 || y < 0 || x > lw || y > lh || w > lw - x || h > lh - y) {
    std::string text = "window (";
    // The caller's own objects are printed rather than v, so a number beyond 64 bits appears as it
    // was given.
    for (size_t k = 0; k < 4; ++k) text += (k ? ", " : "") + py::str(items[k]).cast<std::string>();
    throw py::value_error(text + ") reaches outside level " + std::to_string(level) + " (" + std::to_string(lw) +
                          " x " + std::to_string(lh) + ")");
  }
  // The range check above bounds every corner by the level's int size, so the casts lose nothing.
  return Rect(_point<int>(static_cast<int>(x), static_cast<int>(y), 0),
              _point<int>(static_cast<int>(x + w - 1), static_cast<int>(y + h - 1), 0));
}

// Decodes the navigator's view into `block`, rows of width * bands samples of the layout's type.
void decodeInto(ImageNavigator& nav, const Layout& l, void* block, int w, int h, const py::object& progress) {
  ImageBufferInfo info(ImageBufferInfo::Interleaved, l.space, l.type);
  // The leading cast makes the entire product a size_t instead of an int.
  const size_t bytes = static_cast<size_t>(w) * h * l.bands * ImageBufferInfo::bytesPerSample(l.type);
  // The buffer works directly on the caller's memory, which must hold that many bytes and stay in
  // place until loadImage returns.
  ImageBuffer buffer(info, block, bytes);
  buffer.resize(_dimension<int>(w, h));
  // Strips of about 4 MiB, at least one row and at most h. With 10000 RGB pixels of 8 bits a row
  // takes 30000 bytes, so a strip has 4194304 / 30000 = 139 rows; a row larger than 4 MiB still
  // gets a strip of its own.
  buffer.setStripHeight(std::max(1, std::min(h, static_cast<int>((4u << 20) / std::max<size_t>(1, bytes / h)))));
  SmartPointer<PythonCallbacks> callbacks(new PythonCallbacks(progress));
  nav.setCallbacks(SmartPointer<VD_ProcessCallbacks>(callbacks));
  bool interrupted = false;
  {
    // Besides letting other Python threads run, this is needed for the callbacks: pool threads
    // take the GIL to poll, and would wait forever if this thread kept it while waiting for them.
    py::gil_scoped_release release;
    try {
      nav.loadImage(buffer);
    } catch (const Interrupt&) {
      interrupted = true;
    }
  }
  // A navigator may be used for many loads (see Navigator::load); it must not go on calling this
  // load's progress object.
  nav.setCallbacks(SmartPointer<VD_ProcessCallbacks>());
  // An exception from Python wins, even when the decode finished before it could stop.
  callbacks->raisePending();
  // Reached when the decode stopped without a Python exception behind it; the translator turns
  // this into vandrel.Interrupted.
  if (interrupted) throw Interrupt();
}

// The region [x0, x1) x [y0, y1) of full-resolution pixels resampled to exactly w x h pixels by the
// named method, from the finest level at least that large; a (bands, h, w) array.
py::object readSized(const Source& s, double x0, double y0, double x1, double y1, int w, int h,
                     const std::string& method, const py::object& progress, const py::object& mask) {
  if (w <= 0 || h <= 0) throw py::value_error("the output must be at least one pixel a side");
  // Written as !(x1 > x0) so that NaN is refused too, since every comparison with NaN is false.
  // Infinite edges are caught by the isfinite tests. The region itself may reach beyond the image.
  if (!(x1 > x0) || !(y1 > y0) || !std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
    throw py::value_error("the region must have a positive size");
  const Layout l = s.layout();
  Support::SizedRegion region;
  region.x0 = x0, region.y0 = y0, region.x1 = x1, region.y1 = y1;
  region.width = w, region.height = h;
  region.method = Support::resamplingFromName(method);
  if (!mask.is_none()) region.mask = mask.cast<const Source&>().handle();
  std::vector<uint8_t> valid;
  // Laid out pixel by pixel, as the library's interleaved buffer wants it; the axes are turned
  // round only at the end.
  py::array block = py::module_::import("numpy").attr("zeros")(py::make_tuple(h, w, l.bands), dtypeOf(l.type));
  ImageBufferInfo info(ImageBufferInfo::Interleaved, l.space, l.type);
  // Wraps the NumPy memory without a copy, so block must stay alive while buffer is in use.
  ImageBuffer buffer(info, block.mutable_data(), static_cast<size_t>(block.nbytes()));
  buffer.resize(_dimension<int>(w, h));
  SmartPointer<PythonCallbacks> callbacks(new PythonCallbacks(progress));
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    try {
      // begin() and end() stand inside the try, so an interrupt raised by either is noted like one
      // from the read itself.
      buffer.begin();
      Support::readSized(s.handle(), region, buffer, SmartPointer<VD_ProcessCallbacks>(callbacks),
                         mask.is_none() ? nullptr : &valid);
      buffer.end();
    } catch (const Interrupt&) {
      interrupted = true;
    }
  }
  // As in decodeInto, an exception from the progress callable or a signal handler goes before the
  // plain interrupt.
  callbacks->raisePending();
  if (interrupted) throw Interrupt();
  // A transposed view of the same memory, (bands, h, w); NumPy keeps block alive through it.
  py::object data = block.attr("transpose")(2, 0, 1);
  if (mask.is_none()) return data;
  py::array_t<uint8_t> validity({h, w});
  // The validity was gathered in a plain vector because the read ran without the GIL. It is
  // expected to hold one byte per output pixel, row by row.
  std::copy(valid.begin(), valid.end(), validity.mutable_data());
  return py::make_tuple(data, validity);
}

Support::Crs crsOf(const py::object& crs) {
  // Whole numbers are taken as EPSG codes, so 4326 and "EPSG:4326" go different ways. Objects with
  // to_wkt, such as pyproj's CRS, are handed over as WKT, and everything else by its str().
  if (py::isinstance<py::int_>(crs)) return Support::Crs::fromEpsg(crs.cast<int>());
  if (py::hasattr(crs, "to_wkt")) return Support::Crs::fromUserInput(crs.attr("to_wkt")().cast<std::string>());
  return Support::Crs::fromUserInput(py::str(crs).cast<std::string>());
}

Support::WarpOptions warpOptionsOf(const py::object& dstCrs, const py::object& srcCrs, const py::object& resolution,
                                   const py::object& size, const py::object& bounds, const std::string& resampling,
                                   const py::object& dstNodata, double error) {
  // Arguments left as None keep the defaults of WarpOptions, which warpGrid later works out from
  // the source.
  Support::WarpOptions o;
  o.target = crsOf(dstCrs);
  if (!srcCrs.is_none()) o.source = crsOf(srcCrs);
  if (!resolution.is_none()) {
    const auto r = resolution.cast<std::pair<double, double>>();
    // The pair is (x, y) in that order, just as size is (width, height).
    o.resX = r.first, o.resY = r.second;
  }
  if (!size.is_none()) {
    const auto wh = size.cast<std::pair<int, int>>();
    o.width = wh.first, o.height = wh.second;
  }
  if (!bounds.is_none()) {
    const auto b = bounds.cast<std::vector<double>>();
    // Checked by hand because the cast to a vector accepts any length.
    if (b.size() != 4) throw py::value_error("bounds are (left, bottom, right, top)");
    o.bounds = Support::MapBounds{b[0], b[1], b[2], b[3]};
  }
  o.method = Support::resamplingFromName(resampling);
  // The flag is needed next to the value, as 0 is a proper nodata value and cannot stand for none.
  if (!dstNodata.is_none()) o.hasNoData = true, o.noData = dstNodata.cast<double>();
  o.maxError = error;
  return o;
}

// The image opened from path, with the file's internal mask (a TIFF's) as the warp's mask.
SmartPointer<ImageSource> openForWarp(const std::string& path, Support::WarpOptions& o) {
  SmartPointer<ImageSource> source = openImage(path);
  const MetadataReader* md = source->getMetadata();
  // The metadata item names the mask inside the same file; joined to the path with "#" it forms a
  // location that openImage takes. Sources without metadata or without that key leave o.mask
  // alone.
  if (md && md->keyExists(Tiff::Keys::kMask))
    o.mask = openImage(path + "#" + static_cast<const char*>(*md->getValue(Tiff::Keys::kMask)));
  return source;
}

// A source presenting src in dst_crs, read window by window as a file is.
Source warpedSourceOf(const py::object& src, const py::object& dstCrs, const py::object& srcCrs,
                      const py::object& resolution, const py::object& size, const py::object& bounds,
                      const std::string& resampling, const py::object& dstNodata, double error) {
  Support::WarpOptions o = warpOptionsOf(dstCrs, srcCrs, resolution, size, bounds, resampling, dstNodata, error);
  const std::string from = fsPath(src);
  // Opened before warpedSource is called because openForWarp may still add the mask to o.
  SmartPointer<ImageSource> source = openForWarp(from, o);
  return Source(Support::displayLocation(from), Support::warpedSource(source, o));
}

// Writes src reprojected to dst_crs into the file dst (any format createWriter knows, with its
// creation options) and returns the grid: (transform as GDAL's six numbers, width, height).
py::tuple warpFile(const py::object& src, const py::object& dst, const py::object& dstCrs, const py::object& srcCrs,
                   const py::object& resolution, const py::object& size, const py::object& bounds,
                   const std::string& resampling, const py::object& dstNodata, double error,
                   const py::kwargs& options) {
  Support::WarpOptions o = warpOptionsOf(dstCrs, srcCrs, resolution, size, bounds, resampling, dstNodata, error);
  const std::string from = fsPath(src), to = fsPath(dst);
  SmartPointer<ImageSource> source = openForWarp(from, o);
  // Settles the options into a definite grid. The writer's transform, coordinate system, nodata
  // and size, the warp itself and the returned tuple all use this one grid, so they agree.
  const Support::WarpGrid grid = Support::warpGrid(*source, o);
  WriteRequest request;
  request.transform = grid.transform;
  request.crs = grid.crs;
  // Goes through Python's float text, which reads back to the same double: -9999 is written as
  // "-9999.0".
  if (grid.hasNoData) request.nodata = py::str(py::float_(grid.noData)).cast<std::string>();
  for (const auto& [key, value] : options) {
    // None counts as not given, so the writer's own default applies.
    if (value.is_none()) continue;
    // Booleans need a case of their own, since str(True) would give "True" where options take
    // "yes" and "no".
    request.options[py::str(key).cast<std::string>()] =
        py::isinstance<py::bool_>(value) ? (value.cast<bool>() ? "yes" : "no") : py::str(value).cast<std::string>();
  }
  std::unique_ptr<ImageBuffer> writer = createWriter(to, request);
  const Pixel& dp = source->getDefaultPixel();
  // The output keeps the source's colour space and sample type; only the grid changes. Layout and
  // size have to be in place before begin(), because a writer may size its buffers from them.
  writer->setProperties(ImageBufferInfo(ImageBufferInfo::Interleaved, source->getColorSpace(),
                                        dp.getData() ? dp.getProperties().getSampleType() : ImageBufferInfo::UInt8));
  writer->resize(_dimension<int>(grid.width, grid.height));
  {
    // Nothing between begin() and end() here uses a Python object, so other threads may run. An
    // exception skips end(), which is the call that completes the file.
    py::gil_scoped_release release;
    writer->begin();
    Support::warp(source, o, grid, *writer);
    writer->end();
  }
  const auto gt = grid.transform.toGdal();
  return py::make_tuple(py::make_tuple(gt[0], gt[1], gt[2], gt[3], gt[4], gt[5]), grid.width, grid.height);
}

// A (bands, h, w) view of an (h, w, bands) block: zero copy, one allocation owned by NumPy.
py::array planarView(py::array interleaved) { return interleaved.attr("transpose")(2, 0, 1); }

// Reads a window in one of three ways: into out directly when its memory has the decoder's layout,
// into a new array that is then copied to out, or into a new array that is returned. The shape is
// (bands, rows, columns) in each case, also for a single band.
py::array readWindow(const Source& s, int level, const py::object& window, const py::object& out,
                     const py::object& bands, const py::object& progress) {
  checkLevel(s, level);
  const Rect r = windowRect(s, level, window);
  const int w = r.getWidth(), h = r.getHeight();
  const Layout l = s.layout();
  const py::dtype dt = dtypeOf(l.type);

  ImageNavigator nav(s.handle());
  // The level is set before the support, because the window is given in that level's pixels.
  if (nav.isZoomable()) nav.setLevel(level);
  nav.setSupport(r);

  std::vector<int> selected;
  if (!bands.is_none()) {
    std::vector<py::object> items;
    // A bare number is taken as a list of one band; the result still has three axes.
    if (PyLong_Check(bands.ptr()))
      items.push_back(bands);
    else
      for (py::handle item : py::iter(bands)) items.push_back(py::reinterpret_borrow<py::object>(item));
    for (const py::object& item : items) {
      long long b = 0;
      // wholeNumber must come first: when it returns false the number is beyond 64 bits and b
      // cannot be compared.
      if (!wholeNumber(item, "bands", b) || b < 1 || b > l.bands)
        throw py::value_error("band " + py::str(item).cast<std::string>() + " is outside 1.." +
                              std::to_string(l.bands));
      selected.push_back(static_cast<int>(b));
    }
  }
  // None and an empty sequence both mean all bands. Naming every band, as in (1, 2, 3), still
  // counts as a selection and takes the copying way below.
  const bool allBands = selected.empty();
  const int outBands = allBands ? l.bands : static_cast<int>(selected.size());

  // Decode straight into the caller's array when its memory is an (h, w, bands) block.
  if (!out.is_none()) {
    py::array o = out.cast<py::array>();
    // No conversion is made for out: a differing dtype is an error even where the values would
    // fit.
    if (!o.dtype().equal(dt))
      throw py::value_error("out has dtype " + py::str(py::object(o.dtype())).cast<std::string>() + ", the image " +
                            py::str(py::object(dt)).cast<std::string>());
    if (o.ndim() != 3 || o.shape(0) != outBands || o.shape(1) != h || o.shape(2) != w)
      throw py::value_error("out must have shape (" + std::to_string(outBands) + ", " + std::to_string(h) + ", " +
                            std::to_string(w) + ")");
    if (!o.writeable()) throw py::value_error("out is read-only");
    const ssize_t item = o.itemsize();
    // True when out is a transposed view of a packed (h, w, bands) block. For three uint16 bands
    // and a width of 100 the strides must be 2 bytes from band to band, 6 from pixel to pixel and
    // 600 from row to row.
    const bool direct =
        allBands && o.strides(0) == item && o.strides(2) == item * l.bands && o.strides(1) == item * l.bands * w;
    // With one band both layouts are the same bytes, yet an ordinary (1, 50, 100) array of uint8
    // has a first stride of 5000 instead of 1 and fails the test above. Being contiguous in C
    // order is enough for it.
    const bool directSingle = allBands && l.bands == 1 && (o.flags() & py::array::c_style);
    if (direct || directSingle) {
      decodeInto(nav, l, o.mutable_data(), w, h, progress);
      return o;
    }
    // Calls itself without out, which gives a new array with the bands already picked; copyto then
    // follows whatever strides out has.
    py::array full = readWindow(s, level, window, py::none(), bands, progress);
    py::module_::import("numpy").attr("copyto")(o, full);
    return o;
  }

  // The decode paints every pixel of a window inside the level: no need to clear the memory first.
  py::array block = py::module_::import("numpy").attr("empty")(py::make_tuple(h, w, l.bands), dt);
  // All bands are decoded even when only some were asked for; the selection happens afterwards.
  decodeInto(nav, l, block.mutable_data(), w, h, progress);
  py::array planar = planarView(block);
  if (allBands) return planar;
  std::vector<int> index;
  // Bands count from 1 for the caller and from 0 in NumPy.
  for (int b : selected) index.push_back(b - 1);
  // take copies the bands in the order asked for, repeats included: bands (3, 1) become indices
  // (2, 0).
  return planar.attr("take")(py::cast(index), 0);
}

// ---- Georeferencing and metadata -----------------------------------------------------------------

// The affine transform in the usual six-number order: upper-left corner x, pixel width, row
// rotation, upper-left corner y, column rotation, pixel height (negative for north-up).
py::tuple affine(const GeoInfo& g) {
  // GeoInfo places the centre of the first pixel and has a positive yres for north-up images; the
  // six numbers want its outer corner and a negative height. A centre of (105, 995) with 10 x 10
  // pixels and no rotation gives e = -10 and the corner (105 - 5, 995 + 5) = (100, 1000).
  const double a = g.getXres(), e = -g.getYres(), b = g.getXrot(), d = g.getYrot();
  const _point<double>& c = g.getULeft();
  return py::make_tuple(c.x - 0.5 * a - 0.5 * b, a, b, c.y - 0.5 * d - 0.5 * e, d, e);
}

py::dict geoDict(const GeoInfo& g) {
  py::dict d;
  d["xres"] = g.getXres();
  d["yres"] = g.getYres();
  d["xrot"] = g.getXrot();
  d["yrot"] = g.getYrot();
  // This is the pixel's centre, half a pixel away from the corner in "transform".
  d["uleft"] = py::make_tuple(g.getULeft().x, g.getULeft().y);
  d["transform"] = affine(g);
  return d;
}

py::object valueOf(const MetadataValue& v) {
  switch (v.type()) {
    case MetadataValue::TYPE_ASCII: {
      // A null text becomes an empty Python string.
      const char* s = static_cast<const char*>(v);
      return py::str(s ? s : "");
    }
    case MetadataValue::TYPE_BYTE: return py::int_(static_cast<unsigned char>(v));
    case MetadataValue::TYPE_SHORT: return py::int_(static_cast<unsigned short>(v));
    case MetadataValue::TYPE_LONG: return py::int_(static_cast<unsigned long>(v));
    case MetadataValue::TYPE_SBYTE: return py::int_(static_cast<int>(static_cast<char>(v)));
    case MetadataValue::TYPE_SSHORT: return py::int_(static_cast<short>(v));
    case MetadataValue::TYPE_SLONG: return py::int_(static_cast<long>(v));
    case MetadataValue::TYPE_FLOAT: return py::float_(static_cast<float>(v));
    case MetadataValue::TYPE_DOUBLE: return py::float_(static_cast<double>(v));
    default: return py::none();
  }
}

// One element: a single value as a Python number or string, several as a list (texts) or a NumPy
// array (numbers) of the element's shape.
py::object elementOf(const MetadataElement& e) {
  // Items without a value or of unknown type come out as None instead of raising, so one of them
  // does not spoil the dict in metadataOf.
  if (e.empty() || e.type() == MetadataValue::TYPE_UNKNOWN) return py::none();
  const _dimension<int>& dim = e.getDimensions();
  // A dimension of 0 counts as 1, so a single value without a set size is still found.
  const int rows = std::max(1, dim.getHeight()), cols = std::max(1, dim.getWidth());
  if (rows == 1 && cols == 1) return valueOf(*e);
  py::list values;
  bool numbers = e.type() != MetadataValue::TYPE_ASCII;
  for (int r = 0; r < rows; ++r)
    for (const MetadataValue& v : e[r]) values.append(valueOf(v));
  // Texts stay a flat list in row order, also when the element has several rows.
  if (!numbers) return values;
  py::object arr = py::module_::import("numpy").attr("array")(values);
  // The values were gathered row by row, which is the order reshape fills in. A single row stays a
  // one-dimensional array.
  if (rows > 1) arr = arr.attr("reshape")(rows, cols);
  return arr;
}

py::dict metadataOf(const Source& s) {
  py::dict d;
  const MetadataReader* m = s.handle()->getMetadata();
  // A source need not have metadata; the result is then an empty dict.
  if (!m) return d;
  for (const std::string& key : m->getKeys()) d[py::str(key)] = elementOf(m->getValue(key.c_str()));
  return d;
}

// Used for items that may be stored as number or as text. The text "-9999" gives -9999.0, text
// that does not begin with a number gives None, and a numeric item is passed on as elementOf made
// it.
py::object numberFromMetadata(const Source& s, const char* key) {
  const MetadataReader* m = s.handle()->getMetadata();
  if (!m || !m->keyExists(key)) return py::none();
  py::object v = elementOf(m->getValue(key));
  if (py::isinstance<py::str>(v)) {
    try {
      return py::float_(std::stod(v.cast<std::string>()));
    } catch (...) {
      return py::none();
    }
  }
  return v;
}

// ---- Objects shared between threads -------------------------------------------------------------

// A call that releases the GIL marks its object busy for as long as it runs; a call on the same
// object from another thread meanwhile is refused, so nothing is moved, resized or destroyed under
// a running decode or write. The flag is only touched with the GIL held.
class BusyScope {
 public:
  // The check comes before the flag is set. If it throws, the object was never constructed and its
  // destructor does not run, so the mark of the call still running stays in place.
  BusyScope(bool& flag, const char* what) : flag(flag) {
    checkIdle(flag, what);
    flag = true;
  }
  // Runs with the GIL held only if the scope is declared before the gil_scoped_release, as objects
  // are destroyed in reverse order. Keep that order in every user of this class.
  ~BusyScope() { flag = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

  static void checkIdle(bool flag, const char* what) {
    // pybind11 turns this into a Python RuntimeError; the refused call does not wait.
    if (flag) throw std::runtime_error(std::string("the ") + what + " is in use by another thread");
  }

 private:
  bool& flag;
};

// ---- Navigator ----------------------------------------------------------------------------------

class Navigator {
 public:
  // Holds its own copy of the Source, which shares the image, so the Python Source may be dropped
  // first.
  Navigator(const Source& s, int width, int height) : source(s), nav(s.handle()) {
    nav.resize(width, height, Rect::UpperLeft);
  }
  bool focus(const std::vector<double>& r) {
    idle();
    // The vector cast done by pybind11 accepts any length, so it is checked here.
    if (r.size() != 4) throw py::value_error("region must be (x0, y0, x1, y1) as fractions of the image");
    ImageNavigator::ImageRect region;
    region.ul = _point<double>(r[0], r[1], 0);
    region.lr = _point<double>(r[2], r[3], 0);
    return nav.focus(region);
  }
  // In this and the following one-liners the comma runs idle() first; it throws when a load is
  // under way, and nav is then left untouched.
  void zoomBy(int n) { idle(), nav.zoomBy(n); }
  void zoomTo(int level) { idle(), nav.zoomTo(level); }
  void panBy(int dx, int dy) { idle(), nav.panBy(dx, dy); }
  void panTo(int x, int y) { idle(), nav.panTo(x, y, Rect::UpperLeft); }
  void setLevel(int level) { idle(), nav.setLevel(level); }
  void shrinkToFit() { idle(), nav.shrinkToFit(); }
  void resize(int w, int h) { idle(), nav.resize(w, h, Rect::UpperLeft); }
  int level() const { return idle(), nav.getLevel(); }
  py::tuple support() const {
    idle();
    const Rect& r = nav.getSupport();
    // Width and height are returned, not the lower-right corner, to match the window argument of
    // read().
    return py::make_tuple(r.ul.x, r.ul.y, r.getWidth(), r.getHeight());
  }
  py::dict geo() const { return idle(), geoDict(nav.getGeoInfo()); }
  py::array load(const py::object& progress) {
    BusyScope hold(busy, "navigator");
    const Layout l = source.layout();
    // A reference into nav is enough: while busy is set, the calls that would move or resize the
    // view are refused.
    const Rect& r = nav.getSupport();
    // Zeroed, unlike the block in readWindow: the view is not checked against the level here, so a
    // pixel the decode does not paint reads as 0.
    py::array block = py::module_::import("numpy").attr("zeros")(py::make_tuple(r.getHeight(), r.getWidth(), l.bands),
                                                                 dtypeOf(l.type));
    decodeInto(nav, l, block.mutable_data(), r.getWidth(), r.getHeight(), progress);
    return planarView(block);
  }

 private:
  void idle() const { BusyScope::checkIdle(busy, "navigator"); }

  Source source;
  ImageNavigator nav;
  bool busy = false;  // a load runs without the GIL
};

// ---- Writers ------------------------------------------------------------------------------------

GeoInfo geoFromTransform(const py::object& t) {
  // The inverse of affine(): (100, 10, 0, 1000, 0, -10) gives a first pixel centred on (100 + 5,
  // 1000 - 5) = (105, 995) with a yres of 10.
  auto v = t.cast<std::vector<double>>();
  if (v.size() != 6)
    throw py::value_error(
        "geo must be six numbers (corner x, pixel width, row rotation, corner y, "
        "column rotation, pixel height)");
  const double a = v[1], b = v[2], d = v[4], e = v[5];
  return GeoInfo(a, -e, _point<double>(v[0] + 0.5 * a + 0.5 * b, v[3] + 0.5 * d + 0.5 * e, 0.0), b, d);
}

// The colour space of bands written under a scheme name; "" picks by the band count (one gray band,
// gray and alpha, RGB, RGB and alpha, else plain bands).
ColorSpace colorSpaceFor(int bands, const std::string& scheme) {
  // A named scheme is used only when it fits the band count: "gray" takes one or two bands, "rgb"
  // three or four, "multispectral" any. A name that gets past these lines is unknown or does not
  // fit, for instance "rgb" with five bands.
  if (scheme == "gray" && bands <= 2) return ColorSpace(ColorSpace::Grayscale, bands);
  if (scheme == "rgb" && (bands == 3 || bands == 4)) return ColorSpace(ColorSpace::RGB, bands);
  if (scheme == "multispectral") return ColorSpace(ColorSpace::Multispectral, bands);
  if (!scheme.empty())
    throw py::value_error("colorspace \"" + scheme + "\" does not fit " + std::to_string(bands) + " band(s)");
  // Only the empty name gets here, so the band count alone decides: 2 gives gray with alpha, 4
  // gives RGB with alpha, 5 gives plain bands.
  switch (bands) {
    case 1:
    case 2: return ColorSpace(ColorSpace::Grayscale, bands);
    case 3:
    case 4: return ColorSpace(ColorSpace::RGB, bands);
    default: return ColorSpace(ColorSpace::Multispectral, bands);
  }
}

// A colour table from (red, green, blue, alpha) entries of 8-bit values.
Clut clutOf(const py::object& entries) {
  auto table = entries.cast<std::vector<std::vector<int>>>();
  // 65536 is the number of entries a 16-bit index can reach.
  if (table.empty() || table.size() > 65536) throw py::value_error("a colour map has 1 to 65536 entries");
  std::vector<unsigned char> samples;
  samples.reserve(table.size() * 4);
  for (const auto& e : table) {
    if (e.size() != 4) throw py::value_error("colour map entries are (red, green, blue, alpha)");
    for (int v : e) {
      // Checked while still an int, because the cast below would silently wrap 256 to 0.
      if (v < 0 || v > 255) throw py::value_error("colour map values are 0 to 255");
      samples.push_back(static_cast<unsigned char>(v));
    }
  }
  return Clut(ColorSpace(ColorSpace::RGB, 4), static_cast<int>(table.size()), ImageBufferInfo::UInt8, samples.data());
}

// The source's colour table as (red, green, blue, alpha) entries of 16-bit values; None without one.
py::object colormapOf(const Source& s) {
  // The table belongs to the source, which s keeps alive during the call.
  const Clut& clut = s.handle()->getProperties().getClut();
  if (clut.empty() || clut.getLength() <= 0) return py::none();
  const int bands = clut.getColorSpace().samplesPerPixel();
  py::list out;
  for (int i = 0; i < clut.getLength(); ++i) {
    // Alpha starts out opaque, so tables without an alpha band give 65535 there.
    int v[4] = {0, 0, 0, 65535};
    // Samples beyond the fourth are ignored, since v has room for four.
    for (int b = 0; b < std::min(bands, 4); ++b) {
      switch (clut.getProperties().getSampleType()) {
        case ImageBufferInfo::UInt8: {
          const unsigned char* e = nullptr;
          clut.getEntry(i, e);
          // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535 and
          // 128 becomes 32896. A shift by 8 would leave white at 65280.
          v[b] = e[b] * 257;
          break;
        }
        case ImageBufferInfo::UInt16: {
          const unsigned short* e = nullptr;
          clut.getEntry(i, e);
          v[b] = e[b];
          break;
        }
        default: {
          const float* e = nullptr;
          clut.getEntry(i, e);
          // Other sample types are read as floats from 0 to 1, with values outside clamped: 0.5
          // becomes 32768.
          v[b] = static_cast<int>(std::lround(std::clamp(e[b], 0.0f, 1.0f) * 65535));
        }
      }
    }
    // A gray table has one sample per entry, which is repeated so that the entry reads as RGB.
    if (bands == 1) v[1] = v[2] = v[0];
    out.append(py::make_tuple(v[0], v[1], v[2], v[3]));
  }
  return std::move(out);
}

// Streams rows of an image into a writer in order; the file appears when the last row is in.
class Writer {
 public:
  /// options: the writer's creation options by name (see formats()); None leaves one out, True
  /// and False are "yes" and "no", anything else its str().
  Writer(const py::object& pathLike, int width, int height, int count, const py::object& dtype, const py::object& geo,
         const py::object& crs, const py::object& nodata, const std::map<std::string, std::string>& tags,
         const std::vector<std::string>& descriptions, const py::object& colormap, const std::string& scheme,
         const py::kwargs& options)
      : path(fsPath(pathLike)), width(width), height(height), count(count) {
    // Sizes and dtype are checked before createWriter is called, so such mistakes never reach a
    // file.
    if (width <= 0 || height <= 0) throw py::value_error("width and height must be positive");
    if (count <= 0) throw py::value_error("count must be positive");
    type = sampleTypeOf(py::dtype::from_args(dtype));
    // Rows are handed over with a 32-bit length.
    if (int64_t(width) * count * ImageBufferInfo::bytesPerSample(type) > std::numeric_limits<int>::max())
      throw py::value_error("a row of " + std::to_string(width) + " pixels of " + std::to_string(count) +
                            " bands is too long");
    WriteRequest o;
    o.tags = tags;
    o.bandDescriptions = descriptions;
    // The six numbers go through GeoInfo, which moves the corner to the pixel centre, before they
    // become the writer's transform.
    if (!geo.is_none()) o.transform = Support::AffineTransform::fromGeoInfo(geoFromTransform(geo));
    if (!crs.is_none())
      o.crs = py::isinstance<py::int_>(crs) ? Support::Crs::fromEpsg(crs.cast<int>())
                                            : Support::Crs::fromUserInput(py::str(crs).cast<std::string>());
    // Passed on as text exactly as Python prints it: 0 gives "0" and 0.0 gives "0.0".
    if (!nodata.is_none()) o.nodata = py::str(nodata).cast<std::string>();
    for (const auto& [key, value] : options) {
      if (value.is_none()) continue;
      // The same rule as in warpFile: booleans become "yes" and "no", other values their str().
      o.options[py::str(key).cast<std::string>()] =
          py::isinstance<py::bool_>(value) ? (value.cast<bool>() ? "yes" : "no") : py::str(value).cast<std::string>();
    }
    buffer = createWriter(path, o);
    info = ImageBufferInfo(ImageBufferInfo::Interleaved, colorSpaceFor(count, scheme), type);
    // Layout, colour table and size are set in this order before begin(), since the writers check
    // them and size their buffers from them.
    buffer->setProperties(info);
    if (!colormap.is_none()) buffer->setClut(clutOf(colormap));
    buffer->resize(_dimension<int>(width, height));
    buffer->begin();
  }

  /// Appends the rows of block, (bands, rows, width) or (rows, width) for one band.
  void write(py::array block) {
    // Declared first, so it is released last, when the inner block has taken the GIL back.
    BusyScope hold(busy, "writer");
    if (!buffer) throw py::value_error("the writer is closed");
    // A two-dimensional block is accepted for one band only; it gains a leading band axis, so the
    // rest of the method sees a single shape.
    if (block.ndim() == 2 && count == 1) block = block.attr("reshape")(1, block.shape(0), block.shape(1));
    if (block.ndim() != 3 || block.shape(0) != count || block.shape(2) != width)
      throw py::value_error("blocks must have shape (" + std::to_string(count) + ", rows, " + std::to_string(width) +
                            ")");
    const long long rows = block.shape(1);
    // An empty block changes nothing and is no error.
    if (rows == 0) return;
    // fed and rows are 64-bit, so the sum cannot wrap for any block that fits in memory. A block
    // that is too tall is refused entirely, before any row is taken.
    if (fed + rows > height)
      throw py::value_error("the block's rows pass the image's height " + std::to_string(height));
    // astype casts without a range check: an integer 300 written to a uint8 image is stored as 44.
    if (!block.dtype().equal(dtypeOf(type))) block = block.attr("astype")(dtypeOf(type));
    // Pixel by pixel, as the writers take it.
    py::array rowsFirst = py::module_::import("numpy").attr("ascontiguousarray")(block.attr("transpose")(1, 2, 0));
    // The constructor refused widths whose row would not fit in an int.
    const int rowBytes = static_cast<int>(int64_t(width) * count * ImageBufferInfo::bytesPerSample(type));
    const long long start = fed, end = fed + rows;
    {
      py::gil_scoped_release release;
      // Spreads the block over the buffer's strips. With strips of 40 rows and blocks of 30, the
      // first block fills rows 0 to 29 and leaves the strip open. The second, rows 30 to 59, is
      // loaded at 30 in the first strip, which is then complete, and at 30 - 40 = -10 in the next,
      // so its row 10 lands on that strip's top line.
      while (buffer->hasMoreStrips()) {
        const Rect strip = buffer->getCurrentStripRect();
        // A block ending exactly on a strip's edge has completed that strip and has nothing for
        // the next: with end 40 and a strip starting at row 40 the loop stops here.
        if (end <= strip.ul.y) break;
        buffer->load(rowsFirst.data(), _dimension<int>(width, static_cast<int>(rows)), rowBytes, info,
                     _point<int>(0, static_cast<int>(start - strip.ul.y), 0));
        // The strip still lacks rows, so it stays current for the next write(); nextStrip() would
        // pass it on unfinished.
        if (end <= strip.lr.y) break;
        buffer->nextStrip();
      }
    }
    // Counted only after every strip has taken its part. If a strip fails, the count stays short
    // and close() refuses to finish the file.
    fed = end;
  }

  /// Finishes the file; before every row is written it is an error and no file is left.
  void close() {
    BusyScope hold(busy, "writer");
    // A second close(), or one after abort(), does nothing.
    if (!buffer) return;
    // Moved out first, so the writer counts as closed however this call ends; when an exception is
    // thrown, the local pointer destroys the unfinished buffer.
    std::unique_ptr<ImageBuffer> b = std::move(buffer);
    if (fed != height)
      throw py::value_error(std::to_string(fed) + " of " + std::to_string(height) + " rows written; " + path +
                            " was not written");
    // Destroyed before b and hold, so the GIL is held again when the buffer goes and the busy mark
    // is cleared.
    py::gil_scoped_release release;
    b->end();
  }

  /// Drops the file being written; an old file of that name stays as it was.
  void abort() {
    // A check is enough here: the GIL is kept throughout, so no other call on this object can
    // begin before the reset is done.
    BusyScope::checkIdle(busy, "writer");
    buffer.reset();
  }

  // True after close(), also after one that failed, and after abort().
  bool closed() const { return !buffer; }

 private:
  std::string path;
  int width, height, count;
  // Rows taken so far, which is also the image row where the next block starts.
  long long fed = 0;
  ImageBufferInfo::SampleType type = ImageBufferInfo::UInt8;
  ImageBufferInfo info;
  // Null means closed. It is set once in the constructor and given up by close() or abort().
  std::unique_ptr<ImageBuffer> buffer;
  bool busy = false;  // a write or close runs without the GIL
};

}  // namespace

PYBIND11_MODULE(_vandrel, m) {
  m.doc() = "Compiled core of the vandrel package; use the names exported by `vandrel`.";
  // Runs at import, before Python can call anything here, so that opening and creating files find
  // the formats.
  registerStandardFormats();

  vandrelError = PyErr_NewExceptionWithDoc("vandrel.VandrelError", "An error reported by the library.",
                                           PyExc_RuntimeError, nullptr);
  vandrelIOError = PyErr_NewExceptionWithDoc(
      "vandrel.VandrelIOError", "A file or URL could not be opened, read or written.", PyExc_OSError, nullptr);
  // Made after vandrelError, which is its base class.
  interruptedError =
      PyErr_NewExceptionWithDoc("vandrel.Interrupted", "A decode was stopped part-way.", vandrelError, nullptr);
  // The module attributes take references of their own; the static pointers keep theirs for
  // translateExceptions.
  m.attr("VandrelError") = py::handle(vandrelError);
  m.attr("VandrelIOError") = py::handle(vandrelIOError);
  m.attr("Interrupted") = py::handle(interruptedError);
  // Registered once the exception types exist, since the translator uses their pointers. pybind11
  // asks the newest translator first, so this one comes before its built-in handling of standard
  // exceptions.
  py::register_exception_translator(translateExceptions);

  // The metadata keys the plug-ins file their items under, for the Python layer.
  py::module_ keys = m.def_submodule("keys", "Metadata keys of the formats' sources.");
  const std::pair<const char*, const char*> keyNames[] = {
      {"TIFF_DESCRIPTION", Tiff::Keys::kDescription},
      {"TIFF_SOFTWARE", Tiff::Keys::kSoftware},
      {"TIFF_DATETIME", Tiff::Keys::kDateTime},
      {"TIFF_ARTIST", Tiff::Keys::kArtist},
      {"TIFF_COPYRIGHT", Tiff::Keys::kCopyright},
      {"TIFF_COMPRESSION", Tiff::Keys::kCompression},
      {"TIFF_TILE_WIDTH", Tiff::Keys::kTileWidth},
      {"TIFF_TILE_LENGTH", Tiff::Keys::kTileLength},
      {"TIFF_ROWS_PER_STRIP", Tiff::Keys::kRowsPerStrip},
      {"TIFF_PHOTOMETRIC", Tiff::Keys::kPhotometric},
      {"TIFF_PLANAR_CONFIG", Tiff::Keys::kPlanarConfig},
      {"TIFF_ALPHA_BAND", Tiff::Keys::kAlphaBand},
      {"TIFF_STORED_LEVELS", Tiff::Keys::kStoredLevels},
      {"GEOTIFF_RASTER_TYPE", Tiff::Keys::kRasterType},
      {"GEOTIFF_EPSG", Tiff::Keys::kEpsg},
      {"GDAL_NODATA", Tiff::Keys::kNoData},
      {"GDAL_PREFIX", Tiff::Keys::kGdalPrefix},
      {"CRS_WKT", Support::kCrsWktKey},
      {"PNG_COLOR_TYPE", Png::Keys::kColorType},
      {"JPEG2000_RESOLUTIONS", Jpeg2000::Keys::kResolutions},
  };
  // Each pair becomes a string attribute of the submodule, so the Python layer need not repeat the
  // key texts.
  for (const auto& [name, key] : keyNames) keys.attr(name) = key;

  // Arguments after dst_crs are by name only, and names not listed are collected as creation
  // options. A misspelt argument therefore reaches the writer as an option instead of failing in
  // the call itself.
  m.def("warp", &warpFile, py::arg("src"), py::arg("dst"), py::arg("dst_crs"), py::kw_only(),
        py::arg("src_crs") = py::none(), py::arg("resolution") = py::none(), py::arg("size") = py::none(),
        py::arg("bounds") = py::none(), py::arg("resampling") = "nearest", py::arg("dst_nodata") = py::none(),
        py::arg("error") = 0.125,
        "Writes src reprojected to dst_crs (an EPSG code, any text PROJ takes, or an object with to_wkt) "
        "into the file dst, on a north-up grid of resolution (x, y) or size (width, height) over bounds "
        "(left, bottom, right, top), all three from the source's footprint by default; outside pixels "
        "take dst_nodata (else the source's nodata, else 0). Further keyword arguments are dst's "
        "creation options. Returns (GDAL geotransform, width, height).");
  m.def("warped_source", &warpedSourceOf, py::arg("src"), py::arg("dst_crs"), py::kw_only(),
        py::arg("src_crs") = py::none(), py::arg("resolution") = py::none(), py::arg("size") = py::none(),
        py::arg("bounds") = py::none(), py::arg("resampling") = "nearest", py::arg("dst_nodata") = py::none(),
        py::arg("error") = 0.125,
        "A Source presenting src in dst_crs on the grid warp() would write (same arguments), each window "
        "warped as it is read.");
  m.def(
      "formats",
      [] {
        // Indexed by the option's type below, so the order must follow the values of that
        // enumeration.
        static const char* const kTypes[] = {"bool", "int", "real", "choice", "text"};
        py::list out;
        for (const WriterSpec& w : writerFormats()) {
          py::list options;
          for (const OptionSpec& o : w.options)
            options.append(py::dict(py::arg("name") = o.name, py::arg("type") = kTypes[o.type],
                                    py::arg("values") = o.values(), py::arg("default") = o.defaultValue,
                                    py::arg("help") = o.help));
          out.append(py::dict(py::arg("name") = w.name, py::arg("help") = w.help, py::arg("suffixes") = w.suffixes,
                              py::arg("options") = options));
        }
        return out;
      },
      "The writers: name, help, suffixes and creation options (name, type, values, default, help).");

  py::class_<Source>(m, "Source", "An opened image: its pyramid, layout, georeferencing and metadata.")
      .def(py::init([](const py::object& path, const Support::StoreSettings& settings) {
             // Built through a function instead of a plain constructor binding so that path
             // objects work as well as strings.
             return Source(fsPath(path), settings);
           }),
           py::arg("path"), py::arg("settings") = Support::StoreSettings())
      .def_property_readonly("path", &Source::getPath,
                             "The path or URL it was opened from, without user, password and secret query items.")
      .def("__repr__",
           [](const Source& s) {
             // Python's own repr quotes the path and escapes special characters in it.
             return "<vandrel.Source " + py::repr(py::str(s.getPath())).cast<std::string>() + " " +
                    std::to_string(s.width()) + "x" + std::to_string(s.height()) + ">";
           })
      .def_property_readonly("width", &Source::width, "Width in pixels at full resolution.")
      .def_property_readonly("height", &Source::height, "Height in pixels at full resolution.")
      .def_property_readonly("levels", &Source::levels,
                             "(width, height) of each level; level n is full resolution halved n times.")
      .def_property_readonly(
          "count", [](const Source& s) { return s.layout().bands; }, "Number of bands.")
      .def_property_readonly(
          "dtype", [](const Source& s) { return dtypeOf(s.layout().type); }, "NumPy dtype of the samples.")
      .def_property_readonly(
          "colorspace", [](const Source& s) { return static_cast<int>(s.layout().space.scheme()); },
          "The library's colour scheme number.")
      .def_property_readonly(
          "geo", [](const Source& s) { return geoDict(s.handle()->getGeoInfo()); },
          "Georeferencing: 'transform' (six numbers: corner x, pixel width, row rotation, corner y, column "
          "rotation, pixel height) and the library's xres, yres, xrot, yrot and uleft (centre of the first pixel).")
      .def_property_readonly(
          "transform", [](const Source& s) { return affine(s.handle()->getGeoInfo()); },
          "The affine transform as six numbers (see geo).")
      .def_property_readonly(
          "crs",
          [](const Source& s) -> py::object {
            // The code may be stored as a number or as text; both pass through a double, so "4326"
            // comes out as the int 4326.
            py::object v = numberFromMetadata(s, Tiff::Keys::kEpsg);
            if (v.is_none()) return v;
            return py::int_(static_cast<long long>(v.cast<double>()));
          },
          "EPSG code of the coordinate system, or None.")
      .def_property_readonly(
          "nodata", [](const Source& s) { return numberFromMetadata(s, Tiff::Keys::kNoData); },
          "Nodata value, or None.")
      .def_property_readonly("metadata", &metadataOf, "The metadata store as a dict of key to value.")
      .def_property_readonly(
          "warnings", [](const Source& s) { return Support::readerWarnings(s.handle()->getMetadata()); },
          "What the reader says about how it read the file that its user should hear of (old-style JPEG).")
      .def("read_sized", &readSized, py::arg("x0"), py::arg("y0"), py::arg("x1"), py::arg("y1"), py::arg("width"),
           py::arg("height"), py::arg("method"), py::arg("progress") = py::none(), py::arg("mask") = py::none(),
           "Resamples the region [x0, x1) x [y0, y1) of full-resolution pixels to exactly width x height pixels "
           "by the named method (nearest, bilinear, cubic, cubicspline, lanczos, gauss, average, rms, mode, min, "
           "max, median, q1, q3), reading from the finest level at least that large; nodata is left out and "
           "pixels past the edge are nodata. A (bands, height, width) array; with mask (a Source of one band and "
           "this size), its zero pixels are left out too and the result is (array, validity), validity "
           "(height, width) of 255 and 0.")
      .def_property_readonly("colormap", &colormapOf,
                             "The colour table as (red, green, blue, alpha) entries of 16-bit values, or None.")
      .def("read", &readWindow, py::arg("level") = 0, py::arg("window") = py::none(), py::arg("out") = py::none(),
           py::arg("bands") = py::none(), py::arg("progress") = py::none(),
           "Decodes a window (x, y, width, height) of a level into a (bands, height, width) array of the file's "
           "dtype. The samples are decoded straight into the array's memory, laid out pixel by pixel (the "
           "returned array is a transposed view; out= takes an array of that layout, or any array of the right "
           "shape, which is then filled by a copy). bands picks 1-based bands (a copy). progress is called with a "
           "fraction while decoding; the GIL is released, Ctrl-C interrupts, and an exception raised by progress "
           "stops the read and is raised again.");

  py::class_<Writer>(m, "Writer",
                     "Writes an image row block by row block, in order, without holding it in memory. The format "
                     "follows the suffix (.tif, .png, .jpg, .ppm/.pgm, .raw); the file appears under its name only "
                     "when close() has written the last row, and abort() (or an exception inside a with block) "
                     "leaves no file and any old file untouched.")
      .def(py::init<const py::object&, int, int, int, const py::object&, const py::object&, const py::object&,
                    const py::object&, const std::map<std::string, std::string>&, const std::vector<std::string>&,
                    const py::object&, const std::string&, const py::kwargs&>(),
           py::arg("path"), py::arg("width"), py::arg("height"), py::arg("count"), py::arg("dtype"),
           py::arg("geo") = py::none(), py::arg("crs") = py::none(), py::arg("nodata") = py::none(),
           py::arg("tags") = std::map<std::string, std::string>(), py::arg("descriptions") = std::vector<std::string>(),
           py::arg("colormap") = py::none(), py::arg("colorspace") = "")
      .def("write", &Writer::write, py::arg("block"), "Appends a (count, rows, width) block of rows.")
      .def("close", &Writer::close)
      .def("abort", &Writer::abort)
      .def_property_readonly("closed", &Writer::closed)
      .def(
          "__enter__", [](Writer& w) -> Writer& { return w; }, py::return_value_policy::reference)
      .def("__exit__", [](Writer& w, const py::object& type, const py::object&, const py::object&) {
        // type is None when the with block ended normally; close() then still raises if rows are
        // missing. After an exception the file is dropped, and as nothing is returned Python lets
        // that exception go on.
        if (type.is_none())
          w.close();
        else
          w.abort();
      });

  // The methods take the GIL as usual; only load() gives it up while decoding, and calls made on
  // the same object meanwhile raise RuntimeError.
  py::class_<Navigator>(m, "Navigator", "A view of a given size over a source's pyramid: level, zoom, pan, focus.")
      .def(py::init<const Source&, int, int>(), py::arg("source"), py::arg("width"), py::arg("height"))
      .def("focus", &Navigator::focus, py::arg("region"),
           "Shows the region (x0, y0, x1, y1), fractions of the image, at the finest level where it fits; "
           "returns whether it fits.")
      .def("zoom_by", &Navigator::zoomBy, py::arg("count"), "Positive counts zoom in, keeping the view's centre.")
      .def("zoom_to", &Navigator::zoomTo, py::arg("level"))
      .def("pan_by", &Navigator::panBy, py::arg("dx"), py::arg("dy"))
      .def("pan_to", &Navigator::panTo, py::arg("x"), py::arg("y"), "Moves the view's upper-left corner to (x, y).")
      .def("set_level", &Navigator::setLevel, py::arg("level"))
      .def("shrink_to_fit", &Navigator::shrinkToFit)
      .def("resize", &Navigator::resize, py::arg("width"), py::arg("height"))
      .def_property_readonly("level", &Navigator::level)
      .def_property_readonly("support", &Navigator::support, "(x, y, width, height) of the view in level pixels.")
      .def_property_readonly("geo", &Navigator::geo, "Georeferencing of the view (see Source.geo).")
      .def("load", &Navigator::load, py::arg("progress") = py::none(),
           "Decodes the view into a (bands, height, width) array.");
}
