// firmware_packaging.cpp: checks a package in a fixed order, the cheap
// header tests before the CRC is computed.
#include "firmware_packaging.h"

#include "orvik_log.h"
#include "orvik_stream.h"

// Turns a package held in memory into a version and an arena copy of its payload. Fields are read
// byte by byte as little-endian, so neither the buffer's alignment nor the host's byte order
// matters. Each check returns early, and the result is filled in only after the last one passes.
static u32 fw_read_u32(const u8* p) { return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24); }

FwUpdate fw_unpack(OA_MemoryArena* arena, OA_Buffer buffer, OA_ProductId product)
{
    FwUpdate result = {};
    if (!arena)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "No memory passed!");
        return result;
    }
    // Must precede every read: it keeps the fixed offsets in bounds and the size subtractions
    // below from wrapping.
    if (buffer.size < FW_PACKAGE_MIN_SIZE)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Passed buffer is too small! %u < %u", (u32)buffer.size,
               FW_PACKAGE_MIN_SIZE);
        return result;
    }
    const u8* p = buffer.data;
    if (fw_read_u32(p) != FW_PACKAGE_MAGIC || fw_read_u32(p + 4) != FW_PACKAGE_FORMAT ||
        fw_read_u32(p + 8) != (u32)product)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Header is wrong!");
        return result;
    }
    u32 stored = fw_read_u32(p + 12);
    u32 trailing = fw_read_u32(p + buffer.size - 4);
    if (stored != trailing)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Checksums in buffer are not the same! %08X != %08X", stored,
               trailing);
        return result;
    }
    // Skips the 16 bytes before the version and the 4 trailing ones; a 24-byte package hashes just
    // its version.
    u32 computed = crc32(buffer.size - 20, p + 16, &gCrc32IeeeSpec);
    if (computed != stored)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Checksums don't match the calculated crc! %08X != %08X",
               stored, computed);
        return result;
    }
    // For example, 0x01020003 gives major 1, minor 2, build 3.
    u32 version = fw_read_u32(p + 16);
    result.version.build = (u16)(version & 0xFFFF);
    result.version.minor = (u8)(version >> 16);
    result.version.major = (u8)(version >> 24);
    // Zero is accepted: the version is set while data stays empty, so test data.size for a
    // payload.
    u64 payloadSize = buffer.size - FW_PACKAGE_MIN_SIZE;
    if (payloadSize)
    {
        void* copy = allocate_copy_(arena, payloadSize, p + 20, no_clear_alloc_info());
        if (copy)
        {
            result.data.size = payloadSize;
            result.data.data = (u8*)copy;
        }
    }
    return result;
}
