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
#include <vandrel/metadata/Serializable.h>

// Files and URLs
#include <vandrel/file/FileSpecification.h>
#include <vandrel/file/FileUtils.h>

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
