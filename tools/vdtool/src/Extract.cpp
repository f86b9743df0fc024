// vdtool extract and convert: a decode streamed through the navigator into a writer.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include <vandrel/formats.h>
#include <vandrel/metadata/ZolvarMetadata.h>
#include <vandrel/support/AffineTransform.h>
#include <vandrel/support/BandMapper.h>
#include <vandrel/support/Crs.h>
#include <vandrel/support/Resample.h>
#include <vandrel/support/SizedRead.h>
#include <vandrel/support/Statistics.h>
#include <vandrel/support/StripHeight.h>
#include <vandrel/support/Warp.h>
#include <vandrel/tiff/TiffFormat.h>

#include "Cli.h"

using namespace Vandrel;

namespace vdtool {

// Turns a command line into one image read and one file written, for three subcommands that share
// a Job. Each run function parses its arguments, checks the writer's options, opens the input,
// settles the sample layout and fills the Job's write request with georeferencing. It then hands
// the Job to stream, which creates the writer and has either the navigator or a Fill callback push
// pixels into it, through a band mapper when bands are picked or scaled. The order matters:
// layoutOf needs the opened source, mappingOf overrides what layoutOf chose, and the transform is
// read from the navigator after its level and support are set. Bad input leaves as a Failure
// carrying the exit code.
const char* const kExtractUsage =
    "usage: vdtool extract FILE OUT [--level N]\n"
    "           [--window X,Y,W,H | --fraction X0,Y0,X1,Y1 | --geo MINX,MINY,MAXX,MAXY]\n"
    "           [--size WxH] [--scheme rgb|gray|cmyk|rgbk|yiq|yiqk]\n"
    "           [--type uint8|uint16|uint32|int8|int16|int32|float32|float64] [--window-level W,L]\n"
    "           [--co NAME=VALUE]... [--compress NAME] [--quality Q] [--zlevel N] [--tile N]\n"
    "           [--resampling NAME]\n"
    "\n"
    "Writes a region of FILE to OUT in the format of OUT's suffix: .png, .jpg/.jpeg, .tif/.tiff,\n"
    ".ppm/.pgm/.pnm, or .raw (the samples, pixel after pixel, row after row, no header).\n"
    "The region is given in pixels of pyramid level N (--window), as fractions of the image\n"
    "(--fraction), or in map coordinates (--geo); the whole image by default. Without --size, OUT\n"
    "holds the region's pixels at level N (0, full resolution, by default). With --size, OUT holds\n"
    "exactly W x H pixels of the region, read from the finest level at least that large and\n"
    "resampled with --resampling (average when shrinking, bilinear when enlarging, by default; the\n"
    "methods are those of convert), leaving the nodata value out.\n"
    "--scheme and --type convert the pixels (the file's own layout by default); --window-level maps\n"
    "source values from [L - W/2, L + W/2] onto the output's range (12/16-bit or float data to 8 bits).\n"
    "--bands picks bands of the file (from 1, in the order given); --scale maps SRCMIN..SRCMAX onto\n"
    "DSTMIN..DSTMAX (0..255 by default; without values, each band's own minimum and maximum) and\n"
    "writes 8-bit samples unless --type says otherwise.\n"
    "--co sets a creation option of OUT's writer ('vdtool formats' lists them); --compress, --quality,\n"
    "--zlevel and --tile stand for --co compress=, quality=, level= and tile=. Options are checked\n"
    "before FILE is opened.\n"
    "The decode streams strip by strip, so any size works in bounded memory; PNG, JPEG and TIFF\n"
    "outputs of a georeferenced file get its georeferencing and coordinate system (GeoTIFF tags\n"
    "and keys, or a world file, .prj and .aux.xml); a level's pixels cover exactly the extent they\n"
    "show. Samples written as stored keep the nodata value and band descriptions.\n";

const char* const kWarpUsage =
    "usage: vdtool warp IN OUT --t-srs CRS [--s-srs CRS] [--tr XRES,YRES | --size WxH]\n"
    "           [--te MINX,MINY,MAXX,MAXY] [--resampling NAME] [--dstnodata V] [--error PIXELS]\n"
    "           [--bands B1,B2,...] [--scale [SRCMIN,SRCMAX[,DSTMIN,DSTMAX]]]\n"
    "           [--co NAME=VALUE]... [--compress NAME] [--quality Q] [--zlevel N] [--tile N]\n"
    "\n"
    "Writes IN reprojected to the coordinate reference system CRS (\"EPSG:3857\", a PROJ string,\n"
    "WKT, ...) on a north-up grid: pixels of XRES x YRES target units or W x H pixels, over the\n"
    "bounds MINX,MINY,MAXX,MAXY in target units (IN's footprint by default). --s-srs overrides\n"
    "IN's own CRS. --resampling takes the methods of convert (nearest by default); target pixels\n"
    "outside IN take --dstnodata (IN's nodata value, else 0), which OUT records. Coordinates are\n"
    "exact at points along each row and interpolated in between within --error source pixels\n"
    "(0.125). OUT is written strip by strip in bounded memory, in the format of its suffix.\n";

// The extract and warp texts send the reader here for the resampling methods, so the list of names
// has to stay in this one.
const char* const kConvertUsage =
    "usage: vdtool convert IN OUT.tif [--level N] [--cog] [--no-overviews] [--co NAME=VALUE]...\n"
    "           [--bands B1,B2,...] [--scale [SRCMIN,SRCMAX[,DSTMIN,DSTMAX]]]\n"
    "           [--compress none|lzw|deflate|zstd|jpeg|webp] [--zlevel N] [--quality Q] [--tile N]\n"
    "           [--resampling NAME]\n"
    "\n"
    "Converts the whole of IN at pyramid level N (0, full resolution, by default) to a tiled GeoTIFF\n"
    "with overviews built as the strips stream in (--no-overviews: none), carrying over\n"
    "georeferencing, coordinate system, nodata and descriptive tags. --cog writes the\n"
    "cloud-optimized layout. Compression is deflate unless --compress says otherwise; --zlevel is\n"
    "the DEFLATE (1-12) or ZSTD (1-22) level, --quality the JPEG or WEBP quality, --tile the tile\n"
    "side (a multiple of 16, 256 by default; 0 writes strips); --co sets any option of the TIFF\n"
    "writer ('vdtool formats' lists them). --resampling is how each overview comes from the level\n"
    "above: nearest, bilinear, cubic, cubicspline, lanczos, gauss, average, rms, mode, min, max,\n"
    "median, q1 or q3 (average by default, nearest for palettes); the nodata value is left out of\n"
    "every method.\n";

namespace {

using Rect = _rect<int, CoordinateSystemProperties::Screen>;

// Matches the lower-case names exactly; "grey" is accepted as well, though the error text lists
// just "gray". No return is needed after the last test because usageError throws.
ColorSpace schemeNamed(const std::string& name) {
  if (name == "rgb") return ColorSpace(ColorSpace::RGB);
  if (name == "gray" || name == "grey") return ColorSpace(ColorSpace::Grayscale);
  if (name == "cmyk") return ColorSpace(ColorSpace::CMYK);
  if (name == "rgbk") return ColorSpace(ColorSpace::RGBK);
  if (name == "yiq") return ColorSpace(ColorSpace::YIQ);
  if (name == "yiqk") return ColorSpace(ColorSpace::YIQK);
  usageError("--scheme takes rgb, gray, cmyk, rgbk, yiq or yiqk, not \"" + name + "\"");
}

// Exact match as in schemeNamed, and an unknown name ends in a usage error. The result becomes the
// writer's sample type, whatever type the source stores.
ImageBufferInfo::SampleType typeNamed(const std::string& name) {
  if (name == "uint8") return ImageBufferInfo::UInt8;
  if (name == "uint16") return ImageBufferInfo::UInt16;
  if (name == "uint32") return ImageBufferInfo::UInt32;
  if (name == "float32") return ImageBufferInfo::Float32;
  if (name == "float64") return ImageBufferInfo::Float64;
  if (name == "int8") return ImageBufferInfo::Int8;
  if (name == "int16") return ImageBufferInfo::Int16;
  if (name == "int32") return ImageBufferInfo::Int32;
  usageError("--type takes uint8, uint16, uint32, int8, int16, int32, float32 or float64, not \"" + name + "\"");
}

// The method's own name, or a usage error listing the methods.
std::string resamplingNamed(const std::string& name) {
  // Going from name to method and back gives the library's own spelling, which runConvert can pass
  // on as a writer option. runExtract and runWarp parse the result once more to get the method
  // itself.
  try {
    return Support::resamplingName(Support::resamplingFromName(name));
  } catch (const InvalidArgumentException& e) {
    usageError("--resampling: " + textOf(e));
  }
}

// Level pixels of the fractions [x0, x1) x [y0, y1), at least one pixel.
Rect fractionRect(double x0, double y0, double x1, double y1, int w, int h) {
  // The start rounds down and the end rounds up, so a pixel that is touched in part is included.
  // With w = 10, x0 = 0.25 and x1 = 0.5, ax is floor(2.5) = 2 and bx is ceil(5.0) = 5, which gives
  // columns 2 to 4.
  const int ax = static_cast<int>(std::floor(std::clamp(x0, 0.0, 1.0) * w));
  const int ay = static_cast<int>(std::floor(std::clamp(y0, 0.0, 1.0) * h));
  // bx and by lie one past the last pixel. Taking at least ax + 1 keeps a very thin region from
  // rounding to nothing when both ends fall on the same pixel boundary.
  const int bx = std::max(ax + 1, static_cast<int>(std::ceil(std::clamp(x1, 0.0, 1.0) * w)));
  const int by = std::max(ay + 1, static_cast<int>(std::ceil(std::clamp(y1, 0.0, 1.0) * h)));
  // Rect takes its second corner as the last pixel inside, hence the - 1, as in the other
  // rectangles built here.
  return Rect(_point<int>(ax, ay, 0), _point<int>(std::min(bx, w) - 1, std::min(by, h) - 1, 0));
}

// The creation options of the output's writer: --co NAME=VALUE and the short flags that stand for
// them, checked against the writer's declared list before the input is opened.
struct Job {
  // Filled in steps: output and the writer options come before the source is opened, the layout
  // and metadata after it. The request may point at pickedMetadata in this same object, so a Job
  // has to stay where it is until stream returns.
  SmartPointer<ImageSource> source;
  std::string output;
  // Collects what createWriter gets: options, tags, metadata, transform, CRS and nodata.
  // writerOptions already passes it once with just the options in it, to have them checked.
  WriteRequest request;
  // Layout of the samples that reach the writer, after any picking of bands; the source's own
  // layout can differ from it.
  ColorSpace scheme;
  ImageBufferInfo::SampleType type = ImageBufferInfo::UInt8;
  bool hasWindowLevel = false;
  // Read only when hasWindowLevel is set; the zeros are not a usable window.
  float window = 0, level = 0;
  // --bands and --scale: the picked bands (from 0) and their scales, between decode and writer.
  bool mapped = false;
  // Source band numbers in output order: --bands 3,2,1 gives {2, 1, 0}. A band may appear twice.
  std::vector<int> bands;
  // Either empty, when --scale is not given, or one entry for each entry of bands, in the same
  // order.
  std::vector<Support::LinearScale> scales;
  // The source's metadata with the picked bands' items renumbered.
  ZolvarMetadata pickedMetadata;
};

// The numbers of a comma-separated list; a usage error names the option otherwise.
std::vector<double> numbersOf(const std::string& option, const std::string& text) {
  // Works through the text one comma at a time and returns after the part that has no comma behind
  // it. An empty text has one empty part, so it is an error too; mappingOf tests for an empty
  // --scale before it calls this.
  std::vector<double> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char* end = nullptr;
    // strtod stops at the first character it cannot use, so a leftover as in "3x" shows as *end
    // not being the terminator. The test for an empty part catches "1,,2" and a trailing comma,
    // and isfinite refuses "inf" and "nan".
    const double v = std::strtod(part.c_str(), &end);
    if (part.empty() || *end || !std::isfinite(v))
      usageError(option + " takes numbers separated by commas, not \"" + text + "\"");
    out.push_back(v);
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

// "--scale" alone asks for the bands' own minimum and maximum; its values, when given, may follow
// as the next argument (as "--scale 0,4000").
std::vector<std::string> withScaleValues(std::vector<std::string> argv) {
  // Rewrites the arguments before Args sees them, since Args would otherwise take whatever follows
  // a valued option as its value. An argument already written as "--scale=0,4000" does not equal
  // "--scale" and passes through untouched.
  for (size_t i = 0; i < argv.size(); ++i) {
    if (argv[i] != "--scale") continue;
    // The next argument counts as values only if it is made of number characters and holds a
    // comma. In "--scale in.tif out.tif" the file name therefore stays positional, and so does a
    // file called "2024".
    const bool valued = i + 1 < argv.size() && !argv[i + 1].empty() &&
                        argv[i + 1].find_first_not_of("0123456789.,-+eE") == std::string::npos &&
                        argv[i + 1].find(',') != std::string::npos;
    if (valued) {
      // {"--scale", "0,4000", "in.tif"} becomes {"--scale=0,4000", "in.tif"}. The value is copied
      // into this element before the erase removes the next one.
      argv[i] = "--scale=" + argv[i + 1];
      argv.erase(argv.begin() + long(i) + 1);
    } else {
      // The explicit "=" gives the option an empty value and keeps Args from consuming the next
      // argument. mappingOf reads the empty text as a request for each band's own range.
      argv[i] = "--scale=";
    }
  }
  return argv;
}

// --bands and --scale: which samples go out, scaled how, and the output's layout they make.
void mappingOf(Job& job, const Args& args, int level) {
  // Without either option job.mapped stays false, the layout from layoutOf stands and stream uses
  // no mapper. Call this after layoutOf, because it overwrites scheme and may overwrite type.
  if (!args.has("--bands") && !args.has("--scale")) return;
  if (args.has("--scheme") || args.has("--window-level"))
    usageError("--bands and --scale take the file's own samples: drop --scheme and --window-level");
  // Counts the source's samples, not those of job.scheme, because band numbers refer to the file.
  // The input therefore has to be open by now, and a wrong band number is found only after that.
  const int samples = job.source->getColorSpace().samplesPerPixel();
  job.mapped = true;
  if (args.has("--bands")) {
    for (double b : numbersOf("--bands", args.get("--bands"))) {
      // The numbers arrive as doubles, so 1.5 has to be refused here; the bounds make the later
      // cast to int and the indexing by band valid.
      if (b != std::floor(b) || b < 1 || b > samples)
        usageError("--bands takes band numbers from 1 to " + std::to_string(samples) + ", not \"" +
                   args.get("--bands") + "\"");
      job.bands.push_back(int(b) - 1);
    }
  } else {
    // --scale without --bands keeps every band in file order.
    for (int b = 0; b < samples; ++b) job.bands.push_back(b);
  }
  const int n = int(job.bands.size());
  // The scheme follows from the number of picked bands, not from what they show: 1 or 2 give
  // grayscale, 3 or 4 give RGB, and 5 or more give multispectral. The count is passed along, so 2
  // bands make a grayscale layout of two samples and 4 an RGB one of four.
  job.scheme = n <= 2   ? ColorSpace(ColorSpace::Grayscale, n)
               : n <= 4 ? ColorSpace(ColorSpace::RGB, n)
                        : ColorSpace(ColorSpace::Multispectral, n);
  // Bands picked without --scale keep their values, and job.scales stays empty, which
  // carryMetadata takes as leave to keep the nodata value.
  if (!args.has("--scale")) return;
  // Scaled to 8 bits unless --type says otherwise.
  if (!args.has("--type")) job.type = ImageBufferInfo::UInt8;
  const std::string text = args.get("--scale");
  // Leaves v with 0, 2 or 4 numbers; the loop at the end tells the three cases apart by size.
  std::vector<double> v = text.empty() ? std::vector<double>() : numbersOf("--scale", text);
  if (!v.empty() && v.size() != 2 && v.size() != 4)
    usageError("--scale takes SRCMIN,SRCMAX or SRCMIN,SRCMAX,DSTMIN,DSTMAX, not \"" + text + "\"");
  std::vector<Support::BandStatistics> stats;
  if (v.empty()) {
    // The bands' own range, as the level read holds it.
    Support::StatisticsOptions o;
    // The range is measured on the level that will be written, so the extremes fit the pixels that
    // go out. With extract --size this is level 0, since --level is refused there.
    o.level = level;
    // noDataOf fills o.noData and tells whether there is one, so that the nodata value does not
    // stretch the measured range.
    o.hasNoData = Support::noDataOf(job.source->getMetadata(), o.noData);
    stats = Support::computeStatistics(job.source, o);
  }
  for (int b : job.bands) {
    Support::LinearScale s;
    // Measured ranges differ by band and are looked up by source band number, not by output
    // position. Typed values are the same for all bands: "0,4000" gives each one a source range of
    // 0 to 4000 and the default target of 0 to 255.
    s.srcMin = v.empty() ? stats[size_t(b)].min : v[0];
    s.srcMax = v.empty() ? stats[size_t(b)].max : v[1];
    s.dstMin = v.size() == 4 ? v[2] : 0;
    s.dstMax = v.size() == 4 ? v[3] : 255;
    job.scales.push_back(s);
  }
}

// What the error line of a layout the output's format refuses adds: the option that makes it
// writable.
std::string remedyFor(const Job& job) {
  // Both hints can apply at once: a six-band float32 layout gets the advice on --bands followed by
  // that on --scale. For a layout with neither trait the result is empty and the error line stays
  // as it is.
  const int samples = job.scheme.samplesPerPixel();
  const bool eightOrSixteen = job.type == ImageBufferInfo::UInt8 || job.type == ImageBufferInfo::UInt16;
  std::string s;
  if (samples > 4 || job.scheme == ColorSpace::Multispectral)
    s += "; pick bands with --bands (for instance --bands 1 or --bands 3,2,1)";
  if (!eightOrSixteen) s += "; --scale maps the values to 8 bits (or --type uint8)";
  return s;
}

// The short flags that stand for creation options of the output's writer.
const struct {
  const char* flag;
  const char* option;
} kOptionFlags[] = {{"--compress", "compress"}, {"--quality", "quality"}, {"--zlevel", "level"}, {"--tile", "tile"}};

// The output's creation options from --co NAME=VALUE and the short flags, checked against its
// writer's declared list before the input is opened: a bad one is a usage error.
void writerOptions(const Args& args, Job& job) {
  // The format is told from the output's name alone, so this needs no input and no existing file.
  if (!canWrite(job.output)) usageError("cannot tell the output format from \"" + shownName(job.output) + "\"");
  for (const std::string& co : args.getAll("--co")) {
    // Splits at the first "=", so "a=b=c" sets option a to "b=c". An empty value is let through to
    // the writer's own check, while an empty name is refused.
    const size_t eq = co.find('=');
    if (eq == 0 || eq == std::string::npos) usageError("--co takes NAME=VALUE, not \"" + co + "\"");
    job.request.options[co.substr(0, eq)] = co.substr(eq + 1);
  }
  // Applied after --co, so a short flag wins over a --co that names the same option. Both replace
  // defaults the caller put in the request earlier, such as the deflate compression of runConvert.
  for (const auto& f : kOptionFlags)
    if (args.has(f.flag)) job.request.options[f.option] = args.get(f.flag);
  try {
    // The writer is dropped at once; it is created here just so that its checks run on the
    // options. stream creates the one that writes, when the request is complete.
    createWriter(job.output, job.request);
  } catch (const InvalidArgumentException& e) {
    usageError(textOf(e));
  }
}

// Fills the output in its own way (a sized read, a warp) instead of through the navigator.
struct Fill {
  // Size of the output in pixels; stream uses it in place of the navigator's dimensions for both
  // writer and mapper.
  _dimension<int> size;
  // Has to deliver the whole image into the given buffer, which is the mapper when bands are
  // mapped and the writer otherwise. It runs once, inside stream, so it may capture the caller's
  // locals by reference.
  std::function<void(ImageBuffer&, const SmartPointer<VD_ProcessCallbacks>&)> run;
};

// Streams the navigator's view, or what fill gives, into the output; a failure or an interrupt
// leaves no file.
int stream(ImageNavigator& nav, Job& job, const std::string& label, const Fill* fill = nullptr) {
  // Declared outside the try blocks so that the handlers further down can destroy the writer
  // before they report, which is how an unfinished output is abandoned.
  std::unique_ptr<ImageBuffer> writer;
  try {
    writer = createWriter(job.output, job.request);
    // Layout, palette, window and strip height are all set before resize and begin. A layout the
    // format cannot hold surfaces in this block as an invalid argument and becomes a usage error
    // with the hints of remedyFor.
    writer->setProperties(ImageBufferInfo(ImageBufferInfo::Interleaved, job.scheme, job.type));
    const ImageProperties& props = job.source->getProperties();
    // Palette entries make sense only for the stored indices, so the palette is left out when
    // bands are mapped or the scheme is converted.
    if (!job.mapped && !props.getClut().empty() && job.scheme == job.source->getColorSpace())
      writer->setClut(props.getClut());
    if (job.hasWindowLevel) {
      writer->setSrcWindow(job.window);
      writer->setSrcLevel(job.level);
    }
    // Strips that divide the rows of the input's tiles, so that each row of tiles is decoded once
    // (the decoder keeps the one it delivered last for the next strip).
    const MetadataReader* md = job.source->getMetadata();
    if (md && md->keyExists(Tiff::Keys::kTileLength)) {
      try {
        // A tile length that cannot be read as a number, or lies outside 16 to 4096, leaves the
        // writer's own strip height in place. This is a matter of speed, so the failure is
        // swallowed and not reported.
        const unsigned long tileRows = static_cast<unsigned long>(*md->getValue(Tiff::Keys::kTileLength));
        if (tileRows >= 16 && tileRows <= 4096)
          writer->setStripHeight(
              Support::stripRowsForBlocks(static_cast<int>(tileRows), nav.getDimensions().getWidth()));
      } catch (const Exception&) {
      }
    }
    // With a Fill the output size has nothing to do with the navigator's view, so the size must
    // come from the Fill.
    writer->resize(fill ? fill->size : nav.getDimensions());
    writer->begin();
  } catch (const InvalidArgumentException& e) {
    // The output's format cannot hold what the command line asks for.
    throw Failure(kUsageError, shownName(job.output) + ": " + textOf(e) + remedyFor(job));
  } catch (const Exception& e) {
    throw Failure(kOutputError, textOf(e));
  }
  nav.setCallbacks(Console::callbacks(label));
  std::unique_ptr<ImageBuffer> mapper;
  if (job.mapped) {
    // The mapper stands in front of the writer: it takes pixels in the source's color space and
    // passes on the picked, scaled bands. It needs the same size as the writer, set separately on
    // the next line.
    mapper = std::make_unique<Support::BandMapper>(*writer, job.source->getColorSpace(), job.bands, job.scales);
    mapper->resize(fill ? fill->size : nav.getDimensions());
  }
  ImageBuffer& filled = mapper ? *mapper : *writer;
  try {
    if (fill)
      fill->run(filled, Console::callbacks(label));
    else
      nav.loadImage(filled);
  } catch (const Interrupt&) {
    writer.reset();
    nav.setCallbacks(SmartPointer<VD_ProcessCallbacks>());
    std::fprintf(stderr, "vdtool %s: interrupted; %s was not written\n", label.c_str(), shownName(job.output).c_str());
    return kInterrupted;
  } catch (const IOException& e) {
    // The writers report every failure of theirs as a write or close error; the rest is the input's.
    writer.reset();
    throw Failure(e.type() == WriteError || e.type() == CloseError ? kOutputError : kInputError, textOf(e));
  } catch (const Exception& e) {
    writer.reset();
    throw Failure(kInputError, textOf(e));
  }
  // The decode is over, so its progress callbacks are detached before the writer finishes its own
  // work.
  nav.setCallbacks(SmartPointer<VD_ProcessCallbacks>());
  try {
    // The output is complete only after end returns. No input is involved any more, so any failure
    // other than an interrupt counts as an output error, unlike in the block above.
    writer->end();
  } catch (const Interrupt&) {
    writer.reset();
    std::fprintf(stderr, "vdtool %s: interrupted; %s was not written\n", label.c_str(), shownName(job.output).c_str());
    return kInterrupted;
  } catch (const Exception& e) {
    throw Failure(kOutputError, textOf(e));
  }
  return kOk;
}

// The sample type a source delivers.
ImageBufferInfo::SampleType storedType(const ImageSource& source) {
  // A default pixel without data says nothing about the type, and 8-bit unsigned is assumed then.
  const Pixel& dp = source.getDefaultPixel();
  return dp.getData() ? dp.getProperties().getSampleType() : ImageBufferInfo::UInt8;
}

// Needs the opened source, because each missing option falls back to what the file holds.
// runConvert and runWarp do not declare --scheme or --type, so there the stored layout always
// results.
void layoutOf(Job& job, const Args& args) {
  job.scheme = args.has("--scheme") ? schemeNamed(args.get("--scheme")) : job.source->getColorSpace();
  job.type = args.has("--type") ? typeNamed(args.get("--type")) : storedType(*job.source);
}

// What describes the samples goes with them: the source's metadata (nodata, band descriptions and
// items, descriptive tags) when they are written as stored or as --bands picks them, each band's
// items under its new number; scaled or converted values have no nodata value.
void carryMetadata(Job& job, bool converted) {
  // Copies nothing when the values were converted without band mapping. With mapping the metadata
  // is still carried over, since the names and descriptions of the picked bands hold even when
  // their values change.
  const MetadataReader* m = job.source->getMetadata();
  if (!m || (converted && !job.mapped)) return;
  job.request.metadata = m;
  if (job.mapped) {
    // Item keys look like GDAL::BAND3::NAME. With --bands 3,2,1 source band 3 is at index 0, so
    // that key goes out as GDAL::BAND1::NAME. Items of a band that was not picked are dropped, and
    // those of a band picked twice are written under both numbers.
    const std::string prefix = "GDAL::BAND";
    for (const std::string& key : m->getKeys()) {
      const MetadataElement& e = m->getValue(key.c_str());
      const char* rest = key.c_str() + prefix.size();
      char* end = nullptr;
      // band stays 0 for a key without the prefix. The test below also wants at least one digit
      // and "::" right after the number, so a key that merely starts alike is copied unchanged.
      const long band = key.compare(0, prefix.size(), prefix) == 0 ? std::strtol(rest, &end, 10) : 0;
      if (!(band > 0 && end != rest && std::string(end).compare(0, 2, "::") == 0)) {
        job.pickedMetadata.insert(&e, &e + 1);
        continue;
      }
      // Only text items can be rebuilt under a new key here, as the new element is made from a
      // string; band items of other types are left out.
      if (e.type() != MetadataValue::TYPE_ASCII || !static_cast<const char*>(*e)) continue;
      for (size_t i = 0; i < job.bands.size(); ++i)
        if (job.bands[i] + 1 == band) {
          const MetadataElement renamed(prefix + std::to_string(i + 1) + end, static_cast<const char*>(*e));
          job.pickedMetadata.insert(&renamed, &renamed + 1);
        }
    }
    job.request.metadata = &job.pickedMetadata;
  }
  // Reached for mapped bands with a changed type, or with --scale. The tag entry stands against
  // the nodata item that the carried metadata may still hold.
  if (converted || !job.scales.empty()) job.request.tags["GDAL::NODATA"] = "";
}

// The input's internal mask (a TIFF's), which resampling leaves out as it leaves out nodata; null
// without one.
SmartPointer<ImageSource> internalMask(const Job& job, const std::string& path) {
  // The metadata value names the mask within the file, and appending it to the path after "#"
  // opens it as a source of its own. A mask that is announced but cannot be opened fails like any
  // other input.
  const MetadataReader* md = job.source->getMetadata();
  if (!md || !md->keyExists(Tiff::Keys::kMask)) return SmartPointer<ImageSource>();
  return openInput(path + "#" + static_cast<const char*>(*md->getValue(Tiff::Keys::kMask)));
}

}  // namespace

int runExtract(const std::vector<std::string>& argv) {
  // withScaleValues has to run first, or a bare --scale would swallow the file name after it.
  Args args(withScaleValues(argv), {},
            {"--level", "--window", "--fraction", "--geo", "--size", "--scheme", "--type", "--window-level",
             "--quality", "--compress", "--zlevel", "--tile", "--resampling", "--bands", "--scale"},
            {"--co"});
  if (args.positional().size() != 2) usageError("extract takes FILE and OUT");
  // Each has() adds 0 or 1, so the sum is the number of regions given. It is used again below to
  // tell a fractional region from the whole image.
  const int regions = args.has("--window") + args.has("--fraction") + args.has("--geo");
  if (regions > 1) usageError("give one of --window, --fraction and --geo");
  // --size chooses the level from the region and the target size, so a fixed level would
  // contradict it. --window is refused for the same reason, being counted in pixels of a chosen
  // level.
  if (args.has("--size") && args.has("--level")) usageError("--size picks the level itself; drop --level");
  if (args.has("--size") && args.has("--window")) usageError("--size takes the region as --fraction or --geo");
  if (args.has("--resampling") && !args.has("--size")) usageError("--resampling goes with --size");

  Job job;
  job.output = args.positional()[1];
  writerOptions(args, job);
  if (args.has("--window-level")) {
    const std::vector<double> wl = args.getNumbers("--window-level", 2);
    // Written as a negated comparison so that a NaN would be refused too, which "<= 0" would let
    // pass.
    if (!(wl[0] > 0)) usageError("--window-level takes a positive window");
    job.hasWindowLevel = true, job.window = static_cast<float>(wl[0]), job.level = static_cast<float>(wl[1]);
  }
  job.source = openInput(args.positional()[0]);
  layoutOf(job, args);
  // getInt limits the level to those the file has; a source reporting no levels still allows level
  // 0.
  mappingOf(job, args, args.getInt("--level", 0, 0, std::max(0, job.source->getNumLevels() - 1)));
  const int width = job.source->getWidth(), height = job.source->getHeight();

  // The region as fractions of the image, for --fraction, --geo and views.
  double f[4] = {0, 0, 1, 1};
  if (args.has("--fraction")) {
    const std::vector<double> v = args.getNumbers("--fraction", 4);
    if (!(v[0] < v[2] && v[1] < v[3])) usageError("--fraction needs X0 < X1 and Y0 < Y1");
    std::copy(v.begin(), v.end(), f);
  } else if (args.has("--geo")) {
    const std::vector<double> v = args.getNumbers("--geo", 4);
    if (!(v[0] < v[2] && v[1] < v[3])) usageError("--geo needs MINX < MAXX and MINY < MAXY");
    const Support::AffineTransform t = Support::AffineTransform::ofSource(*job.source);
    if (!t.isInvertible())
      throw Failure(kInputError, shownName(args.positional()[0]) + " is not georeferenced; --geo cannot be used");
    // The pixels covering the box (rotation included), as fractions of the image.
    const Support::PixelWindow w = t.windowOf(Support::MapBounds{v[0], v[1], v[2], v[3]});
    // Dividing by the full-resolution size makes the box independent of the level. A box reaching
    // past the image gives values below 0 or above 1, which are clamped later; for example, x from
    // -100 to 500 in a 1000-pixel width gives -0.1 to 0.5.
    f[0] = w.x / width;
    f[1] = w.y / height;
    f[2] = (w.x + w.width) / width;
    f[3] = (w.y + w.height) / height;
    // Only a box with no overlap at all is refused; one that merely touches an edge has no overlap
    // either.
    if (f[2] <= 0 || f[0] >= 1 || f[3] <= 0 || f[1] >= 1)
      throw Failure(kInputError, "the --geo box lies outside " + shownName(args.positional()[0]));
  }

  // (--bands changes the scheme, not the values)
  carryMetadata(job, job.type != storedType(*job.source) ||
                         (!job.mapped && (job.hasWindowLevel || job.scheme != job.source->getColorSpace())));

  ImageNavigator nav(job.source);
  if (args.has("--size")) {
    const std::string s = args.get("--size");
    int w = 0, h = 0;
    char tail = 0;
    // The extra %c catches trailing text: "800x600" yields 2 conversions, "800x600px" yields 3 and
    // is refused, and "800x" yields 1.
    if (std::sscanf(s.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 1000000 || h > 1000000)
      usageError("--size takes WIDTHxHEIGHT, for instance 800x600, not \"" + s + "\"");
    Support::SizedRegion sized;
    // The region is held in full-resolution pixels, not rounded. For a width of 4000 and fractions
    // 0.25 to 0.75, x0 is 1000 and x1 is 3000; at an output width of 500 the transform below then
    // scales x by 2000 / 500 = 4.
    sized.x0 = std::clamp(f[0], 0.0, 1.0) * width, sized.x1 = std::clamp(f[2], 0.0, 1.0) * width;
    sized.y0 = std::clamp(f[1], 0.0, 1.0) * height, sized.y1 = std::clamp(f[3], 0.0, 1.0) * height;
    sized.width = w, sized.height = h;
    if (args.has("--resampling")) sized.method = Support::resamplingFromName(resamplingNamed(args.get("--resampling")));
    sized.mask = internalMask(job, args.positional()[0]);
    // Its pixels are the region's, scaled to the size.
    job.request.transform = Support::AffineTransform::ofSource(*job.source)
                                .translated(sized.x0, sized.y0)
                                .scaled((sized.x1 - sized.x0) / w, (sized.y1 - sized.y0) / h);
    job.request.crs = Support::Crs::fromMetadata(job.source->getMetadata());
    // The lambda holds references to job and sized, which is fine because stream finishes before
    // this block is left.
    const Fill fill{_dimension<int>(w, h), [&](ImageBuffer& b, const SmartPointer<VD_ProcessCallbacks>& cb) {
                      Support::readSized(job.source, sized, b, cb);
                    }};
    return stream(nav, job, "extract", &fill);
  } else {
    const int level = args.getInt("--level", 0, 0, std::max(0, job.source->getNumLevels() - 1));
    // Level sizes come from the same helper the region checks rely on, so the last pixel of the
    // default rectangle is lw - 1, lh - 1.
    const int lw = Support::levelSize(width, level), lh = Support::levelSize(height, level);
    Rect r(_point<int>(0, 0, 0), _point<int>(lw - 1, lh - 1, 0));
    if (args.has("--window")) {
      const std::vector<double> v = args.getNumbers("--window", 4);
      for (double d : v)
        if (d != std::floor(d) || std::fabs(d) > 2e9) usageError("--window takes whole pixel numbers");
      // The limit of 2e9 just checked lies below the largest 32-bit int, so these casts cannot
      // overflow. The sums that follow can, with x and w both near 2e9, and are therefore done in
      // long long.
      const int x = int(v[0]), y = int(v[1]), w = int(v[2]), h = int(v[3]);
      if (w < 1 || h < 1) usageError("--window needs a positive width and height");
      if (x < 0 || y < 0 || static_cast<long long>(x) + w > lw || static_cast<long long>(y) + h > lh)
        usageError("--window " + args.get("--window") + " reaches outside level " + std::to_string(level) + " (" +
                   std::to_string(lw) + " x " + std::to_string(lh) + ")");
      r = Rect(_point<int>(x, y, 0), _point<int>(x + w - 1, y + h - 1, 0));
    } else if (regions) {
      r = fractionRect(f[0], f[1], f[2], f[3], lw, lh);
    }
    // The support is counted in pixels of the chosen level, so the level is set before it.
    if (nav.isZoomable()) nav.setLevel(level);
    nav.setSupport(r);
  }
  job.request.transform = Support::AffineTransform::ofNavigator(nav);
  job.request.crs = Support::Crs::fromMetadata(job.source->getMetadata());
  return stream(nav, job, "extract");
}

int runConvert(const std::vector<std::string>& argv) {
  Args args(withScaleValues(argv), {"--cog", "--no-overviews"},
            {"--level", "--compress", "--zlevel", "--tile", "--quality", "--resampling", "--bands", "--scale"},
            {"--co"});
  if (args.positional().size() != 2) usageError("convert takes IN and OUT.tif");
  Job job;
  job.output = args.positional()[1];
  // Other suffixes might well have a writer, but the defaults set below are options of the TIFF
  // writer. Four suffixes pass, including gtif and gtiff.
  if (Support::FormatRegistry::suffixOf(job.output) != "tif" &&
      Support::FormatRegistry::suffixOf(job.output) != "tiff" &&
      Support::FormatRegistry::suffixOf(job.output) != "gtif" &&
      Support::FormatRegistry::suffixOf(job.output) != "gtiff")
    usageError("convert writes GeoTIFF: OUT must end in .tif or .tiff");
  if (args.has("--cog") && args.has("--no-overviews")) usageError("--cog always has overviews");
  // A GeoTIFF with overviews, DEFLATE-compressed, unless the options say otherwise.
  job.request.options = {{"compress", "deflate"}, {"overviews", args.has("--no-overviews") ? "no" : "yes"}};
  if (args.has("--cog")) job.request.options["cog"] = "yes";
  if (args.has("--resampling")) job.request.options["resampling"] = resamplingNamed(args.get("--resampling"));
  writerOptions(args, job);

  job.source = openInput(args.positional()[0]);
  layoutOf(job, args);
  mappingOf(job, args, args.getInt("--level", 0, 0, std::max(0, job.source->getNumLevels() - 1)));
  // There is no --type, --scheme or --window-level here, so nothing is converted; the nodata value
  // is still dropped when --scale is given, through job.scales.
  carryMetadata(job, false);
  job.request.crs = Support::Crs::fromMetadata(job.source->getMetadata());
  ImageNavigator nav(job.source);
  const int level = args.getInt("--level", 0, 0, std::max(0, job.source->getNumLevels() - 1));
  if (nav.isZoomable()) nav.setLevel(level);
  // Size of the whole level, so the support below covers all of it; extract computes the same from
  // width and height.
  const std::array<int, 2> size = Support::levelSize(*job.source, level);
  nav.setSupport(Rect(_point<int>(0, 0, 0), _point<int>(size[0] - 1, size[1] - 1, 0)));
  // Taken last, when the navigator holds the final level and support, so that the transform
  // describes the pixels that are written.
  job.request.transform = Support::AffineTransform::ofNavigator(nav);
  return stream(nav, job, "convert");
}

int runWarp(const std::vector<std::string>& argv) {
  Args args(argv, {},
            {"--t-srs", "--s-srs", "--tr", "--size", "--te", "--resampling", "--dstnodata", "--error", "--quality",
             "--compress", "--zlevel", "--tile"},
            {"--co"});
  if (args.positional().size() != 2) usageError("warp takes IN and OUT");
  if (!args.has("--t-srs")) usageError("warp needs --t-srs");
  if (args.has("--tr") && args.has("--size")) usageError("give --tr or --size, not both");
  Support::WarpOptions o;
  // Names the option in the error, since a bad CRS text could come from either flag. The catch
  // needs no return because usageError does not come back.
  auto crsOf = [](const std::string& flag, const std::string& text) {
    try {
      return Support::Crs::fromUserInput(text);
    } catch (const Exception& e) {
      usageError(flag + ": " + textOf(e));
    }
  };
  o.target = crsOf("--t-srs", args.get("--t-srs"));
  if (args.has("--s-srs")) o.source = crsOf("--s-srs", args.get("--s-srs"));
  if (args.has("--tr")) {
    const std::vector<double> v = args.getNumbers("--tr", 2);
    if (!(v[0] > 0 && v[1] > 0)) usageError("--tr takes two positive numbers");
    // Resolution and size are two ways to fix the grid, and just one of them may be set; the
    // fields not given keep the defaults of WarpOptions.
    o.resX = v[0], o.resY = v[1];
  }
  if (args.has("--size")) {
    const std::string s = args.get("--size");
    char tail = 0;
    if (std::sscanf(s.c_str(), "%dx%d%c", &o.width, &o.height, &tail) != 2 || o.width < 1 || o.height < 1 ||
        o.width > 1000000 || o.height > 1000000)
      usageError("--size takes WIDTHxHEIGHT, for instance 800x600, not \"" + s + "\"");
  }
  if (args.has("--te")) {
    const std::vector<double> v = args.getNumbers("--te", 4);
    if (!(v[0] < v[2] && v[1] < v[3])) usageError("--te needs MINX < MAXX and MINY < MAXY");
    o.bounds = Support::MapBounds{v[0], v[1], v[2], v[3]};
  }
  if (args.has("--resampling")) o.method = Support::resamplingFromName(resamplingNamed(args.get("--resampling")));
  if (args.has("--dstnodata")) {
    // The value given here goes into the options; the one finally used is read back from the grid,
    // which is what the output records.
    o.hasNoData = true;
    o.noData = args.getNumbers("--dstnodata", 1)[0];
  }
  if (args.has("--error")) {
    o.maxError = args.getNumbers("--error", 1)[0];
    if (!(o.maxError > 0)) usageError("--error takes a positive number of pixels");
  }
  Job job;
  job.output = args.positional()[1];
  writerOptions(args, job);
  job.source = openInput(args.positional()[0]);
  layoutOf(job, args);
  // Set before the grid is made and kept in o, which both warpGrid and warp read.
  o.mask = internalMask(job, args.positional()[0]);
  Support::WarpGrid grid;
  // A grid that cannot be built from the options is a usage error, while any other failure here is
  // blamed on the input and names it.
  try {
    grid = Support::warpGrid(*job.source, o);
  } catch (const InvalidArgumentException& e) {
    usageError(textOf(e));
  } catch (const Exception& e) {
    throw Failure(kInputError, shownName(args.positional()[0]) + ": " + textOf(e));
  }
  job.request.transform = grid.transform;
  job.request.crs = grid.crs;
  if (grid.hasNoData) {
    char text[64];
    // 17 significant digits are enough for a double to read back as exactly the same value; 0.1,
    // for instance, is written as 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", grid.noData);
    job.request.nodata = text;
  }
  // stream takes a navigator, but with a Fill it never loads an image through it; the pixels come
  // from Support::warp on the grid.
  ImageNavigator nav(job.source);
  const Fill fill{
      _dimension<int>(grid.width, grid.height),
      [&](ImageBuffer& b, const SmartPointer<VD_ProcessCallbacks>& cb) { Support::warp(job.source, o, grid, b, cb); }};
  return stream(nav, job, "warp", &fill);
}

}  // namespace vdtool
