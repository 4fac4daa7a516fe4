// A unit of its own with its own copy of the base library, as the
// application and the OpenGL back-end have: it logs into a logger another
// unit made.
#include "orvik_log.h"

extern "C" __attribute__((visibility("default"))) void log_unit_line(OA_Logger* logger, PlatformMemoryAllocate* allocate,
                                                                      PlatformMemoryDeallocate* deallocate,
                                                                      const char* text)
{
    gBlockAllocator.allocate = allocate;
    gBlockAllocator.deallocate = deallocate;
    logger_logf_(logger, 0, OA_LogLevel_Warning, "unit.c", 7, "%s", text);
}
