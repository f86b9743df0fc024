#pragma once
// One way to write an image file of any format the package writes, picked by its suffix.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <vandrel/formats/Export.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/support/FormatRegistry.h>

namespace Vandrel {

using Support::OptionSpec;
using Support::ReaderSpec;
using Support::WriteRequest;
using Support::WriterSpec;

/// An image buffer that writes the file at path as a decode fills it (hand it to
/// ImageNavigator::loadImage), in the format whose writer takes the path's suffix (ignoring
/// case; writerFormats() lists them): TIFF for .tif, .tiff, .gtif, .gtiff; PNG for .png; JPEG for
/// .jpg, .jpeg; PPM or PGM for .ppm, .pgm, .pnm; raw samples, row after row, for .raw and .bin.
/// The request's options are checked against the writer's declared list first: an unknown
/// suffix, an unknown option or a value the option does not take is one InvalidArgumentException
/// naming the writer and the option, and nothing is touched on disk before begin(). Set the
/// buffer's properties before the fill; every failure of the fill is an IOException naming the
/// output file.
VD_FORMATS_API std::unique_ptr<ImageBuffer> createWriter(const std::string& path,
                                                         const WriteRequest& request = WriteRequest());

/// True when a writer takes the suffix of path.
VD_FORMATS_API bool canWrite(const std::string& path);

/// The writers and readers registered by registerStandardFormats(), in the order filed.
VD_FORMATS_API std::vector<WriterSpec> writerFormats();
VD_FORMATS_API std::vector<ReaderSpec> readerFormats();

}  // namespace Vandrel
