// orvik_bootload.cpp: the reply test and the write state machine.
#include "orvik_bootload.h"

#include "orvik_log.h"
#include "orvik_strings.h"

u32 bootloader_check_reply(Bootloader* bootloader, BootloaderCommand expected, u32 dataLength)
{
    BootloaderContext* context = &bootloader->context;
    BootloaderRun reply = context->replyRun;
    if (!reply.size)
    {
        OA_LOG(context->logGroup, OA_LogLevel_Error, "No bytes received");
        return 0;
    }
    if (reply.data[0] != (u8)expected)
    {
        OA_LOG(context->logGroup, OA_LogLevel_Error, "Unexpected command received: %S",
               bootloader_command_name(reply.data[0]));
        return 0;
    }
    if (dataLength == 0) return reply.size == 1;
    u32 field = reply.size >= 2 ? reply.data[1] : 0;
    s64 implied = (s64)reply.size - 5 + (expected == BootloaderCommand_ReadVersion ? 3 : 0);
    if (implied == (s64)field && field == dataLength) return 1;
    OA_LOG(context->logGroup, OA_LogLevel_Error, "Bootloader %S received size mismatch: %u, message size %u",
           bootloader_command_name(expected), (u32)(implied < 0 ? 0 : implied), field);
    return 0;
}
