/*
 * Keeps a movable view on an image source: a resolution level and a support rectangle in that
 * level's pixels. Zooming, panning and focusing change these two, then refresh rebuilds geoInfo
 * from them, which CoordUtils needs for geographic conversions. Loading and saving pass the
 * current level, support and callbacks to a decoder that is created when needed and then kept. A
 * higher level means a coarser image, and each step halves the resolution. Positions and sizes are
 * computed in 64 bits or with the intrange helpers so that extreme views stop at int's bounds.
 */
#include <vandrel/source/ImageNavigator.h>

#include <algorithm>
#include <cmath>

#include <vandrel/common/Exception.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/source/CoordUtils.h>

#include "source/IntRange.h"

namespace Vandrel {

namespace {

// A halving takes (v + 1) / 2; after this many every int has reached its fixed point (-1..1 give
// 0, 0 or 1), and after this many doublings every non-zero one has reached a bound.
constexpr int kSteps = 64;

ImageDecoder* newDecoder(ImageSource& source) {
  ImageDecoder* d = source.createDecoder();
  if (!d) throw NullPointerException("The image source created no decoder.");
  return d;
}

int64_t limit(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The centre of a view of the given extent placed by the centre anchor, moved only as far as the
// view's corners need to stay within int. The first corner is trunc(m - extent / 2), as the
// rectangle places it.
int64_t centreWithinRange(int64_t m, int64_t extent) {
  // With m at INT_MAX and an extent of 100, first is INT_MAX - 50 and last would be INT_MAX + 49,
  // so the centre moves back by 49 and the view ends exactly at INT_MAX.
  const int64_t first = static_cast<int64_t>(std::trunc(static_cast<double>(m) - static_cast<double>(extent) * 0.5));
  const int64_t last = first + extent - 1;
  if (first < INT_MIN) return m + (static_cast<int64_t>(INT_MIN) - first);
  if (last > INT_MAX) return m - (last - INT_MAX);
  return m;
}

enum class Edge { Low, Middle, High };

// Left anchors, and values that are no known anchor, fall to the default and count as Low.
Edge horizontalEdge(int32_t anchor) {
  switch (anchor) {
    case ImageNavigator::Rect::Center:
    case ImageNavigator::Rect::UpperCenter:
    case ImageNavigator::Rect::LowerCenter: return Edge::Middle;
    case ImageNavigator::Rect::CenterRight:
    case ImageNavigator::Rect::UpperRight:
    case ImageNavigator::Rect::LowerRight: return Edge::High;
    default: return Edge::Low;
  }
}

Edge verticalEdge(int32_t anchor) {
  switch (anchor) {
    case ImageNavigator::Rect::Center:
    case ImageNavigator::Rect::CenterLeft:
    case ImageNavigator::Rect::CenterRight: return Edge::Middle;
    case ImageNavigator::Rect::LowerLeft:
    case ImageNavigator::Rect::LowerCenter:
    case ImageNavigator::Rect::LowerRight: return Edge::High;
    default: return Edge::Low;
  }
}

// The middle is lo plus half the inclusive extent, truncated: 10..19 gives 15 and 10..14 gives 12.
// The result is 64-bit so that callers can subtract it without overflow.
int64_t anchorCoordinate(Edge e, int lo, int hi) {
  switch (e) {
    case Edge::Low: return lo;
    case Edge::High: return hi;
    default:
      return static_cast<int64_t>(
          std::trunc(static_cast<double>(lo) + static_cast<double>(intrange::extent(lo, hi)) * 0.5));
  }
}

}  // namespace

// The decoder is created here already because only it can tell whether levels below 0 are
// possible. Both level limits must be settled before iconize chooses the starting level.
ImageNavigator::ImageNavigator(SmartPointer<ImageSource> src) : source(src) {
  if (!source.get()) throw NullPointerException();
  maxLevel = intrange::difference(source->getNumLevels(), 1);
  decoder.reset(newDecoder(*source));
  if (!decoder->canResUp()) minLevel = 0;
  iconize();
  defaultCallbacks = new VD_DefaultCallbacks;
  callbacks = defaultCallbacks;
}

// The decoder is not copied; prepareDecoder creates one for the copy at its first load or save.
ImageNavigator::ImageNavigator(const ImageNavigator& other)
    : source(other.source),
      support(other.support),
      level(other.level),
      callbacks(other.callbacks),
      defaultCallbacks(other.defaultCallbacks),
      minLevel(other.minLevel),
      maxLevel(other.maxLevel),
      geoInfo(other.geoInfo) {}

// The target is left without a decoder and gets a new one from the assigned source on demand.
// Self-assignment therefore loses only the decoder.
ImageNavigator& ImageNavigator::operator=(const ImageNavigator& other) {
  // The decoder goes first, as in the destructor: it may use its source, and this may be the
  // source's last handle.
  decoder.reset();
  source = other.source;
  support = other.support;
  level = other.level;
  callbacks = other.callbacks;
  defaultCallbacks = other.defaultCallbacks;
  minLevel = other.minLevel;
  maxLevel = other.maxLevel;
  geoInfo = other.geoInfo;
  return *this;
}

ImageNavigator::~ImageNavigator() = default;

// Must run after every change of level or support, or geoInfo would describe the old view. With a
// source xres of 1 and uLeft.x of 100, level 1 and ul.x 10 give 99.5 + 10.5 * 2 = 120.5, midway
// between the centres of image columns 20 and 21.
void ImageNavigator::refresh() {
  const GeoInfo& s = source->getGeoInfo();
  const double scale = std::ldexp(1.0, level);
  const double xres = scale * s.getXres();
  const double yres = scale * s.getYres();
  const _point<double>& u = s.getULeft();
  geoInfo.setXres(xres);
  geoInfo.setYres(yres);
  geoInfo.setXrot(s.getXrot());
  geoInfo.setYrot(s.getYrot());
  // uLeft is the centre of the support's first pixel; the image's first pixel centre is s.uLeft.
  geoInfo.setULeft(_point<double>((u.x - s.getXres() * 0.5) + (support.ul.x + 0.5) * xres,
                                  (u.y + s.getYres() * 0.5) - (support.ul.y + 0.5) * yres, u.z));
}

_dimension<int> ImageNavigator::getDimensions() const { return _dimension<int>(getWidth(), getHeight()); }

int ImageNavigator::getWidth() const { return intrange::clamp(intrange::extent(support.ul.x, support.lr.x)); }

int ImageNavigator::getHeight() const { return intrange::clamp(intrange::extent(support.ul.y, support.lr.y)); }

void ImageNavigator::setDimensions(_dimension<int> size, ReferencePoint anchor) {
  support.setDimensions(size, anchor);
  refresh();
}

void ImageNavigator::resize(int width, int height, ReferencePoint anchor) {
  setDimensions(_dimension<int>(width, height), anchor);
}

void ImageNavigator::setSupport(const Rect& rect) {
  support = rect;
  refresh();
}

// Levels that are too fine are raised to minLevel, while levels that are too coarse throw. The
// support keeps its numbers, so it covers another part of the image afterwards; zoomTo is the call
// that holds the centre.
void ImageNavigator::setLevel(int newLevel) {
  if (!isZoomable()) return;
  if (newLevel > maxLevel) throw InvalidArgumentException("Invalid resolution level.");
  level = std::max(newLevel, minLevel);
  refresh();
}

// Shows the whole image at the coarsest level. Sizes are halved step by step, rounding up each
// time: 1000 x 600 at level 3 becomes 125 x 75, so lr is (124, 74). A source that is not zoomable
// keeps its current level.
void ImageNavigator::iconize() {
  if (isZoomable()) level = maxLevel;
  const _dimension<int> d = source->getDimensions();
  int w = d.getWidth();
  int h = d.getHeight();
  for (int i = 0; i < level && i < kSteps; ++i) {
    w = intrange::halfUp(w);
    h = intrange::halfUp(h);
  }
  support.ul = _point<int>(0, 0, 0);
  support.lr = _point<int>(w - 1, h - 1, 0);
  refresh();
}

void ImageNavigator::fullExtent() {
  level = 0;
  const _dimension<int> d = source->getDimensions();
  support.ul = _point<int>(0, 0, 0);
  support.lr = _point<int>(d.getWidth() - 1, d.getHeight() - 1, 0);
  refresh();
}

// A positive count zooms in, that is, toward lower levels: going from level 5 to 2 is a count of
// 3. The 64-bit difference cannot overflow.
void ImageNavigator::zoomTo(int newLevel) { zoomByCount(static_cast<int64_t>(level) - newLevel); }

void ImageNavigator::zoomBy(int count) { zoomByCount(count); }

// Keeps the view's size in pixels and the image point at its centre. A support of 100..299 has its
// centre at 200; one step in moves that to 400, and the support becomes 300..499.
void ImageNavigator::zoomByCount(int64_t n) {
  if (n == 0 || !isZoomable()) return;
  const _dimension<int> d = getDimensions();
  const int64_t w = d.getWidth();
  const int64_t h = d.getHeight();
  int64_t mx = support.ul.x + w / 2;
  int64_t my = support.ul.y + h / 2;
  int64_t mz = support.ul.z;

  // The count is cut to the levels available before the centre is scaled, so that the centre and
  // the level move by the same number of steps.
  if (level - n < minLevel)
    n = level - minLevel;
  else if (level - n > maxLevel)
    n = level - maxLevel;

  for (int64_t i = 0; i < n && i < kSteps; ++i) {
    mx = limit(2 * mx, INT_MIN, INT_MAX);
    my = limit(2 * my, INT_MIN, INT_MAX);
    mz = limit(2 * mz, INT_MIN, INT_MAX);
  }
  for (int64_t i = 0; i < -n && i < kSteps; ++i) {
    mx /= 2;
    my /= 2;
    mz /= 2;
  }
  mx = centreWithinRange(mx, w);
  my = centreWithinRange(my, h);

  support = Rect(d, _point<int>(static_cast<int>(mx), static_cast<int>(my), static_cast<int>(mz)), Rect::Center);
  level = static_cast<int>(std::max<int64_t>(level - n, minLevel));
  refresh();
}

// Moves both corners by one common delta, cut so that neither leaves int, which preserves the
// size: if the larger corner is 10 below INT_MAX, a delta of 50 becomes 10 for both. It does not
// refresh, so callers must.
void ImageNavigator::shift(int64_t dx, int64_t dy, int64_t dz) {
  auto move = [](int& a, int& b, int64_t delta) {
    const int64_t lo = static_cast<int64_t>(INT_MIN) - std::min(a, b);
    const int64_t hi = static_cast<int64_t>(INT_MAX) - std::max(a, b);
    delta = limit(delta, lo, hi);
    a = static_cast<int>(a + delta);
    b = static_cast<int>(b + delta);
  };
  move(support.ul.x, support.lr.x, dx);
  move(support.ul.y, support.lr.y, dy);
  move(support.ul.z, support.lr.z, dz);
}

// Passing z as 0 also moves the support's anchored z to 0.
void ImageNavigator::panTo(int x, int y, ReferencePoint anchor) { panTo(_point<int>(x, y, 0), anchor); }

// Moves the support until its anchor point lies at p. For 0..99 anchored at the centre, the
// reference is 50, so x = 500 shifts by 450 to 450..549.
void ImageNavigator::panTo(_point<int> p, ReferencePoint anchor) {
  const int32_t a = static_cast<int32_t>(anchor);
  const int64_t rx = anchorCoordinate(horizontalEdge(a), support.ul.x, support.lr.x);
  const int64_t ry = anchorCoordinate(verticalEdge(a), support.ul.y, support.lr.y);
  const int64_t rz = a == Rect::LowerRight ? support.lr.z : support.ul.z;
  shift(p.x - rx, p.y - ry, p.z - rz);
  refresh();
}

void ImageNavigator::panBy(int dx, int dy) { panBy(_point<int>(dx, dy, 0)); }

void ImageNavigator::panBy(_point<int> offset) {
  shift(offset.x, offset.y, offset.z);
  refresh();
}

// The level stays as it is and only the support changes. In an image 800 wide at level 1,
// fractions 0.25 and 0.5 become image columns 200 and 400, hence nav columns 100 and 200.
void ImageNavigator::setPctSupport(const ImageRect& rect) {
  const _point<int> ul = CoordUtils::resIndToNav(rect.ul, *this);
  const _point<int> lr = CoordUtils::resIndToNav(rect.lr, *this);
  support.ul = ul;
  support.lr = lr;
  refresh();
}

ImageNavigator::ImageRect ImageNavigator::getPctSupport() const {
  ImageRect r;
  r.ul = CoordUtils::navToResInd(support.ul, *this);
  r.lr = CoordUtils::navToResInd(support.lr, *this);
  return r;
}

// Keeps the view's size and looks for the finest level at which the region still fits, then
// centres on it. The region is rescaled along with the candidate level l, so the final pan uses
// coordinates of the new level.
bool ImageNavigator::focus(ImageRect region) {
  Rect r;
  r.ul = CoordUtils::resIndToNav(region.ul, *this);
  r.lr = CoordUtils::resIndToNav(region.lr, *this);
  auto w = [&r] { return intrange::extent(r.ul.x, r.lr.x); };
  auto h = [&r] { return intrange::extent(r.ul.y, r.lr.y); };
  if (w() < 2 || h() < 2) throw InvalidArgumentException("Region of focus is too small.");

  const int64_t viewW = intrange::extent(support.ul.x, support.lr.x);
  const int64_t viewH = intrange::extent(support.ul.y, support.lr.y);
  auto fits = [&] { return w() <= viewW && h() <= viewH; };
  bool result;
  if (isZoomable()) {
    int l = level;
    // Once a step leaves the region unchanged (its corners at int's bounds, or halved down to a
    // pixel) every further step would only move the level: go to the last level directly.
    if (fits()) {
      // Doubling the corners turns a width w into 2w - 1. In a 400 x 400 view a 90 x 90 region
      // grows to 179, then 357, and stops there, two levels finer if minLevel allows it.
      while (2 * w() <= viewW && 2 * h() <= viewH && l > minLevel) {
        const Rect before = r;
        CoordUtils::decLevel(r);
        --l;
        if (r == before) l = minLevel;
      }
      result = true;
    } else {
      // A region 1000 wide in a view 400 wide shrinks to 500 and then 250, two levels coarser. If
      // maxLevel comes first, the region still does not fit and the result is false.
      while (!fits() && l < maxLevel) {
        const Rect before = r;
        CoordUtils::incLevel(r);
        ++l;
        if (r == before) l = maxLevel;
      }
      result = fits();
    }
    setLevel(l);
  } else {
    result = !(w() > viewW && h() > viewH);
  }
  panTo(_point<int>(intrange::clamp(r.ul.x + w() / 2), intrange::clamp(r.ul.y + h() / 2), r.ul.z), Rect::Center);
  return result;
}

void ImageNavigator::shrinkToFit() {
  const _point<double> b = CoordUtils::navToImage(support.ul, *this);
  const _point<double> a = CoordUtils::navToImage(support.lr, *this);
  ImageRect r(b, a);  // refuses corners that do not form a rectangle
  const _dimension<int> d = source->getDimensions();
  r.ul.x = std::max(b.x, 0.0);
  r.ul.y = std::max(b.y, 0.0);
  r.lr.x = std::min(a.x, static_cast<double>(d.getWidth()));
  r.lr.y = std::min(a.y, static_cast<double>(d.getHeight()));
  // Clipping a view that lies wholly beyond the image reverses its corners. In an image 100 wide,
  // a support of 150..249 at level 0 clips to 150 and 100, and is replaced by the single column 0.
  if (r.lr.x < r.ul.x) r.ul.x = r.lr.x = 0.0;
  if (r.lr.y < r.ul.y) r.ul.y = r.lr.y = 0.0;
  Rect s;
  s.ul = CoordUtils::imageToNav(r.ul, *this);
  s.lr = CoordUtils::imageToNav(r.lr, *this);
  setSupport(s);
}

void ImageNavigator::setInterruptMethod(int (*method)()) {
  defaultCallbacks->setInterruptMethod(method);
  callbacks = defaultCallbacks;
}

void ImageNavigator::setStatusMethod(void (*method)(float)) {
  defaultCallbacks->setStatusMethod(method);
  callbacks = defaultCallbacks;
}

// Level, support and callbacks are handed over on each call, because the view may have changed
// since the kept decoder was last used.
ImageDecoder& ImageNavigator::prepareDecoder() {
  if (!decoder) {
    if (!source.get()) throw NullPointerException();
    decoder.reset(newDecoder(*source));
  }
  decoder->setLevel(level);
  decoder->setSupport(support);
  decoder->setCallbacks(callbacks);
  return *decoder;
}

void ImageNavigator::loadImage(ImageBuffer& buffer) {
  ImageDecoder& d = prepareDecoder();
  const bool began = !buffer.isLoading();
  if (began) {
    const Rect bounds = buffer.getBounds();
    // An inclusive extent is 0 when lr lies one before ul. Only such an empty buffer that owns its
    // memory is sized to the view; other buffers keep their bounds.
    if (intrange::extent(bounds.ul.x, bounds.lr.x) * intrange::extent(bounds.ul.y, bounds.lr.y) == 0 &&
        buffer.ownsData())
      buffer.resize(getDimensions());
    buffer.begin();
  }
  // Stands outside the try block, so finish runs only after an initialize that succeeded, and then
  // on both the normal and the failing path.
  d.initialize();
  try {
    d.decode(buffer);
  } catch (...) {
    d.finish();
    throw;
  }
  d.finish();
  // A buffer the caller began stays open for further loads.
  if (began) buffer.end();
}

void ImageNavigator::saveImage(const FileSpecification& file, bool flag) {
  ImageDecoder& d = prepareDecoder();
  d.initialize();
  try {
    // The base decoder's save throws, so a format whose decoder does not override it ends in the
    // handler below, and the caller gets the exception after finish.
    d.save(file, flag);
  } catch (...) {
    d.finish();
    throw;
  }
  d.finish();
}

}  // namespace Vandrel
