// orvik_png.cpp: the PNG decoder (8-bit RGBA, not interlaced).
//
// [SECTION] Chunk walk
// [SECTION] Row filters
// [SECTION] decode_png
#include "orvik_png.h"

#include <string.h>

#include "orvik_log.h"
#include "orvik_stream.h"
#include "orvik_strings.h"

static const u8 gPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

#define PNG_CHUNK_OVERHEAD 12u // length, type and CRC
#define PNG_IHDR_SIZE 13u
#define PNG_BYTES_PER_PIXEL 4u

static u32 png_read_u32(const u8* at)
{
    return ((u32)at[0] << 24) | ((u32)at[1] << 16) | ((u32)at[2] << 8) | (u32)at[3];
}

static bool png_type_is(const u8* type, const char* name)
{
    return type[0] == (u8)name[0] && type[1] == (u8)name[1] && type[2] == (u8)name[2] && type[3] == (u8)name[3];
}

// [SECTION] Chunk walk
struct PngHeader
{
    u32 accepted;
    u32 width;
    u32 height;
    u64 imageDataSize; // the bytes of all IDAT chunks
};

// DEFLATE expands at best 258 bytes from two bits: rows beyond that for the
// image data at hand are a false header and get no buffer.
#define PNG_DEFLATE_MAX_RATIO 1032u

// Queues the image data on the stream and takes the last usable header. A
// chunk that would run past the end of the input ends the walk.
static void png_walk_chunks(OA_Buffer png, OA_Stream* stream, PngHeader* header, u32 logGroup)
{
    u64 at = sizeof(gPngSignature);
    while (png.size - at >= PNG_CHUNK_OVERHEAD)
    {
        const u8* chunk = png.data + at;
        u64 length = png_read_u32(chunk);
        if (length > png.size - at - PNG_CHUNK_OVERHEAD) break;
        const u8* type = chunk + 4;
        const u8* data = chunk + 8;
        u32 stored = png_read_u32(data + length);
        u32 computed = crc32(length + 4, type, &gCrc32IeeeSpec);
        at += length + PNG_CHUNK_OVERHEAD;
        if (stored != computed)
        {
            OA_LOG(logGroup, OA_LogLevel_Error, "PNG CRC mismatch, %08X vs calc %08X", stored, computed);
            continue;
        }
        if (png_type_is(type, "IDAT"))
        {
            append_chunk(stream, length, (void*)data);
            header->imageDataSize += length;
        }
        else if (png_type_is(type, "IHDR") && length >= PNG_IHDR_SIZE)
        {
            u32 bitDepth = data[8], colourType = data[9];
            u32 compression = data[10], filter = data[11], interlace = data[12];
            if (bitDepth == 8 && colourType == 6 && !compression && !filter && !interlace)
            {
                header->accepted = 1;
                header->width = png_read_u32(data);
                header->height = png_read_u32(data + 4);
            }
        }
    }
}

// [SECTION] Row filters
static inline u8 png_paeth(u8 a, u8 b, u8 c)
{
    s32 p = (s32)a + (s32)b - (s32)c;
    s32 pa = p > a ? p - a : a - p;
    s32 pb = p > b ? p - b : b - p;
    s32 pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Reconstructs one row of `size` bytes; `prior` is the row above (a row of
// zeros for the first row). False for an unknown filter type.
static bool png_unfilter_row(u32 filter, const u8* source, const u8* prior, u8* dest, u64 size)
{
    const u64 bpp = PNG_BYTES_PER_PIXEL;
    switch (filter)
    {
    case 0:
        for (u64 i = 0; i < size; ++i) dest[i] = source[i];
        return true;
    case 1:
        for (u64 i = 0; i < size; ++i) dest[i] = (u8)(source[i] + (i >= bpp ? dest[i - bpp] : 0));
        return true;
    case 2:
        for (u64 i = 0; i < size; ++i) dest[i] = (u8)(source[i] + prior[i]);
        return true;
    case 3:
        for (u64 i = 0; i < size; ++i)
        {
            u32 left = i >= bpp ? dest[i - bpp] : 0;
            dest[i] = (u8)(source[i] + ((left + prior[i]) >> 1));
        }
        return true;
    case 4:
        for (u64 i = 0; i < size; ++i)
        {
            u8 left = i >= bpp ? dest[i - bpp] : 0;
            u8 upperLeft = i >= bpp ? prior[i - bpp] : 0;
            dest[i] = (u8)(source[i] + png_paeth(left, prior[i], upperLeft));
        }
        return true;
    default:
        return false;
    }
}

// [SECTION] decode_png
PngImage decode_png(OA_MemoryArena* arena, OA_Buffer png, u32 logGroup)
{
    PngImage image = {};
    if (png.size < sizeof(gPngSignature) || !memory_is_equal(sizeof(gPngSignature), png.data, gPngSignature))
    {
        OA_LOG(logGroup, OA_LogLevel_Error, "PNG file header invalid!");
        return image;
    }
    if (png.size == sizeof(gPngSignature))
    {
        OA_LOG(logGroup, OA_LogLevel_Error, "Unsupported PNG file");
        return image;
    }

    OA_Stream stream = {};
    stream.arena = arena;
    PngHeader header = {};
    png_walk_chunks(png, &stream, &header, logGroup);
    if (!header.accepted)
    {
        OA_LOG(logGroup, OA_LogLevel_Error, "Unsupported PNG file");
        return image;
    }
    if (!zlib_header_is_valid(&stream))
    {
        OA_LOG(logGroup, OA_LogLevel_Error, "Unsupported PNG compression method");
        return image;
    }

    // Sizes in 64 bits; buffers beyond 32 bits are refused before allocating.
    u64 rowSize = (u64)header.width * PNG_BYTES_PER_PIXEL;
    u64 pixelSize = rowSize * header.height;
    u64 filteredSize = (rowSize + 1) * header.height;
    if (!header.width || !header.height || filteredSize > U32_MAX || pixelSize > U32_MAX ||
        filteredSize > header.imageDataSize * PNG_DEFLATE_MAX_RATIO + 258)
    {
        OA_LOG(logGroup, OA_LogLevel_Error, "Unsupported PNG file");
        return image;
    }
    u8* pixels = (u8*)allocate_size_(arena, pixelSize, default_alloc_info());
    // The filtered rows follow a row of zeros, which stands above the first.
    u8* zeroRow = pixels ? (u8*)allocate_size_(arena, rowSize + filteredSize, default_alloc_info()) : nullptr;
    u8* filtered = zeroRow ? zeroRow + rowSize : nullptr;
    if (!filtered)
    {
        OA_LOG(logGroup, OA_LogLevel_Error, "Unsupported PNG file");
        return image;
    }
    image.width = header.width;
    image.height = header.height;
    image.pixels = pixels;

    OA_TemporaryMemory temp = begin_temporary_memory(arena);
    OA_Buffer inflated = {filteredSize, filtered};
    if (!deflate_decompress(arena, &stream, &inflated))
    {
        OA_LOG(logGroup, OA_LogLevel_Error, "Could not decompress PNG image");
        end_temporary_memory(temp);
        return image;
    }

    // Missing data reads as zeros; the decoder may have left bytes of its
    // word copies behind the data's end.
    if (inflated.size < filteredSize) memset(filtered + inflated.size, 0, filteredSize - inflated.size);
    for (u32 y = 0; y < header.height; ++y)
    {
        const u8* source = filtered + (u64)y * (rowSize + 1);
        u8* dest = pixels + (u64)y * rowSize;
        u32 filter = source[0];
        const u8* prior = y == 0 ? zeroRow : dest - rowSize;
        if (!png_unfilter_row(filter, source + 1, prior, dest, rowSize))
        {
            OA_LOG(logGroup, OA_LogLevel_Error, "Unrecognized PNG row filter %u.", filter);
            break;
        }
    }
    end_temporary_memory(temp);
    return image;
}
