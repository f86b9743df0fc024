// The stream encoding moved to common/; this header keeps old includes working.
#pragma once

#include <vandrel/common/Serializable.h>
