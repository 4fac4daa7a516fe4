// firmware_packaging.h: the "oafw" firmware package and its reader.
//
// A package is a 20-byte header, the firmware as Intel HEX text and a copy
// of the header's CRC-32 in its last four bytes. The CRC covers the version
// and the payload. fw_unpack copies the payload into the caller's arena;
// every refusal is one warning line in GLOBAL and a zeroed result.
#pragma once

#include <stddef.h>

#include "orvik_memory.h"
#include "orvik_strings.h"
#include "orvik_types.h"

#define FW_PACKAGE_MAGIC 0x7766616Fu // "oafw" read little-endian
#define FW_PACKAGE_FORMAT 0x01000000u
#define FW_PACKAGE_MIN_SIZE 24u

struct FwPackageHeader
{
    u32 magic;
    u32 format;
    u32 product; // OA_ProductId
    u32 crc;     // over version and payload
    OA_Version version;
};
static_assert(sizeof(FwPackageHeader) == 20, "the package header is 20 bytes");
static_assert(offsetof(FwPackageHeader, product) == 8, "product at 8");
static_assert(offsetof(FwPackageHeader, crc) == 12, "crc at 12");
static_assert(offsetof(FwPackageHeader, version) == 16, "version at 16");

// A package in memory; data.size 0 means there is none.
struct FwUpdate
{
    OA_Version version;
    OA_Buffer data;
};

FwUpdate fw_unpack(OA_MemoryArena* arena, OA_Buffer buffer, OA_ProductId product);
