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

// Image sources and navigation

// Metadata
#include <vandrel/metadata/MetadataElement.h>
#include <vandrel/metadata/MetadataReader.h>
#include <vandrel/metadata/MetadataValue.h>
#include <vandrel/metadata/NamedTags.h>
#include <vandrel/metadata/Serializable.h>
#include <vandrel/metadata/TagMetadata.h>
#include <vandrel/metadata/ZolvarMetadata.h>

// Files and URLs

// Support utilities
