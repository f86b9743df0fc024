#pragma once
// Loading index images (pixels that are entries of a colour table, as palette files hold) into
// any buffer, so that a copy keeps the indices and a colour buffer receives the entries' colours.

#include <memory>

#include <vandrel/image/Clut.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/image/ImageTransformer.h>
#include <vandrel/support/Export.h>

namespace Vandrel {

class ImageBuffer;

namespace Support {

/// The transformer through which a decoder loads pixels of the layout `source`, indices into
/// `table`, into `buffer`; null when the buffer's own load serves: no table, or a buffer of the
/// source's colour scheme without a table of its own, which receives the indices as they are.
/// Otherwise a transformer from the registry that was given the table as its source's
/// (setSrcClut): a buffer of another scheme receives the entries' colours, a buffer with a table
/// the indices of its nearest entries (its own indices when it holds the very same table).
/// Exception "No transformer registered" when the registry has none for the pair.
VD_SUPPORT_API std::unique_ptr<ImageTransformer> indexImageTransformer(const ImageBuffer& buffer,
                                                                       const ImageBufferInfo& source,
                                                                       const Clut& table);

}  // namespace Support
}  // namespace Vandrel
