// Every public class and function of vd_common.
#pragma once

// Core types and error reporting
#include <vandrel/common/Assert.h>
#include <vandrel/common/Exception.h>
#include <vandrel/common/Export.h>
#include <vandrel/common/Geometry.h>
#include <vandrel/common/MessageText.h>
#include <vandrel/common/Serializable.h>
#include <vandrel/common/SharedBuffer.h>
#include <vandrel/common/SmartPointer.h>

// Pixel data model
#include <vandrel/image/Clut.h>
#include <vandrel/image/ColorSpace.h>
#include <vandrel/image/DefaultTransformerRegistry.h>
#include <vandrel/image/FileImageBuffer.h>
#include <vandrel/image/ImageBuffer.h>
#include <vandrel/image/ImageBufferInfo.h>
#include <vandrel/image/ImageTransformer.h>
#include <vandrel/image/PassThroughImageBuffer.h>
#include <vandrel/image/Pixel.h>
#include <vandrel/image/Raster.h>
#include <vandrel/image/Watermark.h>

// Image sources and navigation
#include <vandrel/source/CoordUtils.h>
#include <vandrel/source/GeoInfo.h>
#include <vandrel/source/ImageDecoder.h>
#include <vandrel/source/ImageFormat.h>
#include <vandrel/source/ImageNavigator.h>
#include <vandrel/source/ImageProperties.h>
#include <vandrel/source/ImageSource.h>
#include <vandrel/source/ImageSourceImpRegistry.h>
#include <vandrel/source/ProcessCallbacks.h>

// Metadata
#include <vandrel/metadata/MetadataElement.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/metadata/MetadataValue.h>
#include <vandrel/metadata/NamedTags.h>
#include <vandrel/metadata/PyxonMetadata.h>
#include <vandrel/metadata/TagMetadata.h>
#include <vandrel/metadata/ZolvarMetadata.h>

// Files and URLs
#include <vandrel/file/FileBuffer.h>
#include <vandrel/file/FileSpecification.h>
#include <vandrel/file/FileUtils.h>
#include <vandrel/file/NVPair.h>
#include <vandrel/file/URL.h>
#include <vandrel/file/URLUtils.h>

// Support utilities
#include <vandrel/util/ClipBoard.h>
#include <vandrel/util/MiscUtils.h>
#include <vandrel/util/OStrStream.h>
#include <vandrel/util/PlatformTypes.h>
#include <vandrel/util/Primes.h>
#include <vandrel/util/RandomNum.h>
#include <vandrel/util/StopWatch.h>
#include <vandrel/util/StringUtils.h>
#include <vandrel/util/SynchUtils.h>
#include <vandrel/util/TaskPending.h>
#include <vandrel/util/VDCriticalSection.h>
#include <vandrel/util/VDMutex.h>
#include <vandrel/util/VDThread.h>
#include <vandrel/util/VD_MemAllocator.h>
#include <vandrel/util/WinUtils.h>
