// Every public class and function of vd_common.
#pragma once

// Core types and error reporting
#include <vandrel/common/Assert.h>
#include <vandrel/common/Exception.h>
#include <vandrel/common/Export.h>
#include <vandrel/common/Geometry.h>
#include <vandrel/common/MessageText.h>
#include <vandrel/common/SharedBuffer.h>
#include <vandrel/common/SmartPointer.h>

// Pixel data model
#include <vandrel/image/Clut.h>
#include <vandrel/image/ColorSpace.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/image/ImageTransformer.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/image/Raster.h>
#include <vandrel/image/Watermark.h>

// Image sources and navigation
#include <vandrel/source/GeoInfo.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageFormat.h>
#include <vandrel/source/ImageSourceImpRegistry.h>
#include <vandrel/source/ProcessCallbacks.h>

// Metadata
#include <vandrel/metadata/MetadataElement.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/metadata/MetadataValue.h>
#include <vandrel/metadata/NamedTags.h>
#include <vandrel/metadata/PyxonMetadata.h>
#include <vandrel/metadata/Serializable.h>
#include <vandrel/metadata/TagMetadata.h>
#include <vandrel/metadata/ZolvarMetadata.h>

// Files and URLs
#include <vandrel/file/FileSpecification.h>
#include <vandrel/file/FileUtils.h>

// Support utilities
#include <vandrel/util/StringUtils.h>
