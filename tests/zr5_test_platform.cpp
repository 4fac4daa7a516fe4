// The services table of tests that run the protocol engine without the
// application frame (the frame's unit defines its own).
#include "orvik_platform.h"

PlatformApi gPlatform;
