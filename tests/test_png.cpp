// The PNG decoder, checked against libpng, and the window icons with their
// _NET_WM_ICON items.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <string>

#include "inflate_fixtures.h"
#include "linux_icons.h"
#include "orvik_log.h"
#include "orvik_png.h"
#include "orvik_stream.h"
#include "test_support.h"

namespace {

// Builds PNG files byte by byte, both sound and deliberately damaged, and checks what the decoder
// makes of them in size, pixels and log text. Sound files and the built-in window icons are also
// decoded with libpng as a reference. Raw pixels pass through row filtering, zlib compression and
// chunk framing, and then through a decode helper that copies the result out of a temporary arena.
// That helper relies on one logger shared by the whole process, which it empties before and after
// each decode so that messages belong to a single file. The icon tests go on to check the packed
// property items built from the same decoder.
struct Arena
{
    OA_MemoryArena arena = {};
    ~Arena() { free_arena(&arena); }
    // Lets &arena on the wrapper be passed straight to functions that take an OA_MemoryArena*; the
    // expression no longer yields the wrapper's own address.
    OA_MemoryArena* operator&() { return &arena; }
};

// PNG stores integers with the high byte first: 0x01020304 is appended as 01 02 03 04.
void put_u32_be(Bytes* out, u32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back((u8)(v >> shift));
}

void add_chunk(Bytes* out, const char* type, const Bytes& data)
{
    // The length counts the data alone, while the CRC below covers type and data. A chunk without
    // data therefore still takes 12 bytes.
    put_u32_be(out, (u32)data.size());
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out->insert(out->end(), body.begin(), body.end());
    put_u32_be(out, (u32)::crc32(0L, body.data(), (uInt)body.size()));
}

Bytes ihdr(u32 width, u32 height, u8 depth = 8, u8 colour = 6, u8 interlace = 0)
{
    Bytes d;
    put_u32_be(&d, width);
    put_u32_be(&d, height);
    // Colour type 6 is RGBA. The two zeros are the compression and filter methods, which brings
    // the header to its fixed 13 bytes.
    d.insert(d.end(), {depth, colour, 0, 0, interlace});
    return d;
}

u8 paeth(u8 a, u8 b, u8 c)
{
    // Worked in int so that the sums do not wrap. Ties favour a, then b: for a=10, b=20, c=15, p
    // is 15 and the distances are 5, 5 and 0, so c is chosen.
    int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Filters RGBA rows; row y uses filters[y % filters.size()].
Bytes filter_image(u32 width, u32 height, const Bytes& pixels, const std::vector<u8>& filters)
{
    size_t stride = (size_t)width * 4;
    Bytes out;
    for (u32 y = 0; y < height; ++y)
    {
        u8 kind = filters[y % filters.size()];
        // Each row is preceded by its filter type, so the result holds height * (1 + stride)
        // bytes.
        out.push_back(kind);
        const u8* row = pixels.data() + y * stride;
        const u8* up = y ? row - stride : nullptr;
        for (size_t i = 0; i < stride; ++i)
        {
            // The neighbours are the same channel one pixel to the left, above, and above left.
            // Outside the image they count as 0, so row 0 can use any filter type.
            u8 a = i >= 4 ? row[i - 4] : 0, b = up ? up[i] : 0, c = (up && i >= 4) ? up[i - 4] : 0;
            // The average is taken before narrowing: 200 and 100 give 150, not the 22 that an
            // 8-bit sum would give.
            u8 predictor = kind == 1 ? a : kind == 2 ? b : kind == 3 ? (u8)((a + b) / 2) : kind == 4 ? paeth(a, b, c) : 0;
            // Wraps modulo 256, as the decoder's addition does: 5 minus a predictor of 10 is
            // stored as 251.
            out.push_back((u8)(row[i] - predictor));
        }
    }
    return out;
}

Bytes zlib_wrap(const Bytes& raw) { return zlib_compress(raw, 6, Z_DEFAULT_STRATEGY, 15); }

// The data's blocks, a flush (an empty stored block) and an empty final
// block: the data's last match is followed by a dozen bytes of stream.
Bytes zlib_wrap_flushed(const Bytes& raw)
{
    z_stream z = {};
    if (deflateInit(&z, 6) != Z_OK) return {};
    // The bound is meant for a single finishing call, so the extra 64 bytes leave room for what
    // the flush adds.
    Bytes out(deflateBound(&z, (uLong)raw.size()) + 64);
    z.next_in = (Bytef*)raw.data();
    z.avail_in = (uInt)raw.size();
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    int flushed = deflate(&z, Z_SYNC_FLUSH);
    int finished = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    // An empty result marks failure, so a half-written stream is not passed off as a good one.
    return flushed == Z_OK && finished == Z_STREAM_END ? out : Bytes{};
}

// With the defaults, rows 0 to 4 use filter types 0 to 4 and row 5 starts again at 0. The pixels
// must hold width * height * 4 bytes before the parts are used.
struct PngParts
{
    u32 width = 7, height = 6;
    Bytes pixels;
    std::vector<u8> filters = {0, 1, 2, 3, 4};
    u32 idatPieces = 1;
};

Bytes gradient_pixels(u32 width, u32 height, u32 seed)
{
    Bytes p((size_t)width * height * 4);
    std::mt19937 rng(seed);
    // A slope along the bytes plus a step of 13 per row, with the low three bits disturbed by
    // seeded noise. The same size and seed give the same pixels on each run.
    for (size_t i = 0; i < p.size(); ++i) p[i] = (u8)((i * 7 + (i / (width * 4)) * 13) ^ (rng() % 8));
    return p;
}

// A PNG of our own making: signature, IHDR, IDAT pieces, IEND.
Bytes make_png(const PngParts& parts)
{
    Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    add_chunk(&out, "IHDR", ihdr(parts.width, parts.height));
    Bytes z = zlib_wrap(filter_image(parts.width, parts.height, parts.pixels, parts.filters));
    // Rounds up, so 10 bytes in 3 pieces become 4, 4 and 2. The piece count is an upper limit: 9
    // bytes asked for in 4 pieces give three of 3.
    size_t step = (z.size() + parts.idatPieces - 1) / parts.idatPieces;
    for (size_t at = 0; at < z.size(); at += step)
        add_chunk(&out, "IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + step)));
    add_chunk(&out, "IEND", {});
    return out;
}

// The decoder's log lines, caught in this process's logger.
struct LogCapture
{
    OA_Logger* logger = nullptr;
    u32 group = 0;
    OA_MemoryArena drainArena = {};
};

LogCapture& log_capture()
{
    // The lambda runs on the first call only, so one logger and its groups serve all the tests of
    // the process.
    static LogCapture capture = [] {
        LogCapture c;
        c.logger = create_logger();
        gLogger = c.logger;
        create_log_group(c.logger, OA_STR("GLOBAL"), OA_LogLevel_Danger, ORVIK_LOG_FLAGS_START);
        c.group = create_log_group(c.logger, OA_STR("SYSTEM"), OA_LogLevel_Danger, ORVIK_LOG_FLAGS_START);
        return c;
    }();
    return capture;
}

std::string drain_log()
{
    LogCapture& c = log_capture();
    OA_LogBuffers buffers = flush_log_to_buffers(c.logger, &c.drainArena, 1);
    // Both buffers are copied into the string before the arena they were flushed into is reset.
    std::string text((const char*)buffers.out.data, buffers.out.size);
    text.append((const char*)buffers.err.data, buffers.err.size);
    reset_arena(&c.drainArena);
    return text;
}

// Zero sizes and empty pixels stand for a file that was refused or gave no image.
struct Decoded
{
    u32 width = 0, height = 0;
    Bytes pixels;
    std::string log;
    bool logged(const std::string& message) const { return log.find(message) != std::string::npos; }
};

Decoded decode(const Bytes& png)
{
    u32 group = log_capture().group;
    // Discards lines left by earlier work, so the log returned here comes from this decode alone.
    drain_log();
    Arena arena;
    // Exactly sized heap copy: a read past the input shows under the sanitizer.
    u8* copy = (u8*)malloc(png.size() ? png.size() : 1);
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!png.empty()) memcpy(copy, png.data(), png.size());
    PngImage image = decode_png(&arena, OA_Buffer{png.size(), copy}, group);
    EXPECT_TRUE(png.empty() || memcmp(copy, png.data(), png.size()) == 0);
    // Released before the pixels are read, so an image that pointed into the input would show
    // under the sanitizer.
    free(copy);
    Decoded d;
    d.log = drain_log();
    if (image.width && image.height && image.pixels)
    {
        d.width = image.width, d.height = image.height;
        // The pixels are copied out because the arena is freed when this function returns.
        // Widening to size_t first keeps the product from wrapping at 32 bits.
        d.pixels.assign(image.pixels, image.pixels + (size_t)image.width * image.height * 4);
    }
    return d;
}

Decoded decode_with_libpng(const u8* data, size_t size)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    Decoded d;
    if (!png_image_begin_read_from_memory(&image, data, size)) return d;
    // Asks libpng to convert whatever the file holds to 8-bit RGBA, the layout the decoder's own
    // output is compared in.
    image.format = PNG_FORMAT_RGBA;
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return d;
    d.width = image.width, d.height = image.height, d.pixels = pixels;
    return d;
}

// Chunk types in file order.
std::vector<std::string> chunk_types(const u8* png, size_t size)
{
    std::vector<std::string> types;
    // Starts behind the 8-byte signature. 12 is the smallest chunk: length, type and CRC with no
    // data.
    for (size_t at = 8; at + 12 <= size;)
    {
        u32 length = ((u32)png[at] << 24) | ((u32)png[at + 1] << 16) | ((u32)png[at + 2] << 8) | png[at + 3];
        types.emplace_back((const char*)png + at + 4, 4);
        // A 13-byte IHDR at 8 moves the position to 33. A length running past the end simply ends
        // the loop.
        at += 12 + (size_t)length;
    }
    return types;
}

} // namespace

// [SECTION] Decoder
TEST(Png, MatchesLibpngForEveryFilterAndSplit)
{
    struct Case
    {
        u32 width, height;
        std::vector<u8> filters;
        u32 pieces;
    };
    // The cases include a single pixel, the above-looking filters 2 and 4 on a first row that has
    // nothing above it, and streams cut into up to 40 pieces.
    const Case cases[] = {{1, 1, {0}, 1},       {7, 6, {0, 1, 2, 3, 4}, 1}, {33, 17, {4}, 3},
                          {64, 64, {3, 1}, 5},   {5, 40, {2, 4, 0}, 40},    {300, 2, {1, 3}, 2}};
    for (const Case& c : cases)
    {
        PngParts parts;
        parts.width = c.width, parts.height = c.height, parts.filters = c.filters, parts.idatPieces = c.pieces;
        parts.pixels = gradient_pixels(c.width, c.height, c.width * 31 + c.height);
        Bytes png = make_png(parts);
        Decoded ours = decode(png);
        Decoded reference = decode_with_libpng(png.data(), png.size());
        // First proves that the file built here is right by libpng's reading; only then does a
        // mismatch below point at the decoder.
        ASSERT_EQ(reference.pixels, parts.pixels) << c.width << "x" << c.height;
        EXPECT_EQ(ours.width, c.width);
        EXPECT_EQ(ours.height, c.height);
        EXPECT_TRUE(ours.pixels == parts.pixels) << c.width << "x" << c.height;
    }
}

TEST(Png, UnsupportedAndDamagedFiles)
{
    PngParts parts;
    parts.pixels = gradient_pixels(parts.width, parts.height, 3);
    Bytes good = make_png(parts);
    Bytes z = zlib_wrap(filter_image(parts.width, parts.height, parts.pixels, parts.filters));
    const Bytes signature(good.begin(), good.begin() + 8);
    // Changes nothing but the header: the image data stays good and the CRC fits the new fields,
    // so a refusal must come from the header values.
    auto with_header = [&](const Bytes& header) {
        Bytes png = signature;
        add_chunk(&png, "IHDR", header);
        add_chunk(&png, "IDAT", z);
        add_chunk(&png, "IEND", {});
        return png;
    };
    Bytes badIdatCrc = good;
    badIdatCrc[8 + 25 + 8 + 4] ^= 1; // first byte of the only IDAT's data
    Bytes badHeaderByte = good;
    badHeaderByte[0] = 0x88;
    Bytes wrongZlib = signature;
    add_chunk(&wrongZlib, "IHDR", ihdr(parts.width, parts.height));
    Bytes z2 = z;
    z2[1] ^= 0x20; // preset dictionary flag
    // The chunk's CRC is computed over the altered bytes, so the chunk passes and the zlib header
    // is what gets refused.
    add_chunk(&wrongZlib, "IDAT", z2);
    // 100000 * 100000 * 4 is 40,000,000,000 bytes, far above what 32 bits can count.
    Bytes huge = with_header(ihdr(100000, 100000));
    // 0x40000000 * 4 is exactly 2^32, so a row size kept in 32 bits would wrap to 0 and look
    // harmless.
    Bytes wide = with_header(ihdr(0x40000000, 2));
    Bytes shortHeader = signature;
    Bytes header = ihdr(parts.width, parts.height);
    // Leaves 12 of the 13 bytes, again under a matching length and CRC.
    header.pop_back();
    add_chunk(&shortHeader, "IHDR", header);
    add_chunk(&shortHeader, "IDAT", z);
    Bytes lengthPastEnd = good;
    // Turns the length 0x0000000D into 0x7F00000D, more than two billion bytes in a file of a few
    // hundred.
    lengthPastEnd[8] = 0x7F; // the IHDR's length

    const char* unsupported = "Unsupported PNG file";
    struct Case
    {
        const char* name;
        Bytes png;
        const char* message;
    };
    // The 30000 by 30000 case needs 3,600,000,000 pixel bytes, which still fits in 32 bits. It has
    // to be refused by comparing the rows with what so little image data can inflate to.
    const Case cases[] = {
        {"palette", with_header(ihdr(7, 6, 8, 3)), unsupported},
        {"16-bit", with_header(ihdr(7, 6, 16, 6)), unsupported},
        {"RGB", with_header(ihdr(7, 6, 8, 2)), unsupported},
        {"interlaced", with_header(ihdr(7, 6, 8, 6, 1)), unsupported},
        {"nothing after the signature", Bytes(signature), unsupported},
        {"signature wrong", badHeaderByte, "PNG file header invalid!"},
        {"empty", {}, "PNG file header invalid!"},
        {"only IDAT damaged", badIdatCrc, "Unsupported PNG compression method"},
        {"preset dictionary", wrongZlib, "Unsupported PNG compression method"},
        {"zero width", with_header(ihdr(0, 6)), unsupported},
        {"pixel buffer beyond 32 bits", huge, unsupported},
        {"row buffer beyond 32 bits", wide, unsupported},
        {"rows beyond what the image data inflates to", with_header(ihdr(30000, 30000)), unsupported},
        {"header too short", shortHeader, unsupported},
        {"length past the end", lengthPastEnd, unsupported},
    };
    for (const Case& c : cases)
    {
        Decoded d = decode(c.png);
        EXPECT_EQ(d.width, 0u) << c.name;
        EXPECT_TRUE(d.pixels.empty()) << c.name;
        EXPECT_TRUE(d.logged(c.message)) << c.name << ": " << d.log;
    }
    // The stored CRC first, then the one computed over the damaged chunk.
    size_t idat = 8 + 25;
    u32 idatLength = (u32)z.size();
    u32 stored = ((u32)badIdatCrc[idat + 8 + idatLength] << 24) | ((u32)badIdatCrc[idat + 9 + idatLength] << 16) |
                 ((u32)badIdatCrc[idat + 10 + idatLength] << 8) | badIdatCrc[idat + 11 + idatLength];
    // Starts at the type, 4 bytes into the chunk, and so spans the type's 4 bytes plus the data,
    // like the CRC in the file.
    u32 computed = (u32)::crc32(0L, badIdatCrc.data() + idat + 4, idatLength + 4);
    char expected[64];
    snprintf(expected, sizeof(expected), "PNG CRC mismatch, %08X vs calc %08X", stored, computed);
    Decoded damaged = decode(badIdatCrc);
    EXPECT_TRUE(damaged.logged(expected)) << damaged.log;
    // Tries each shorter length, from empty to one byte short. The results are ignored; the point
    // is that the decoder neither reads past the copy nor changes it.
    for (size_t cut = 0; cut < good.size(); ++cut) decode(Bytes(good.begin(), good.begin() + cut));
}

TEST(Png, ChunkOrderAncillaryDamageAndBadRows)
{
    PngParts parts;
    parts.pixels = gradient_pixels(parts.width, parts.height, 5);
    Bytes filtered = filter_image(parts.width, parts.height, parts.pixels, parts.filters);
    Bytes z = zlib_wrap(filtered);
    const Bytes signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

    // IDAT before IHDR, part of it after IEND, a damaged ancillary chunk.
    Bytes shuffled = signature;
    add_chunk(&shuffled, "IDAT", Bytes(z.begin(), z.begin() + 10));
    // The header comes after the first 10 bytes of image data, so the decoder has to collect the
    // chunks before it can size the image.
    add_chunk(&shuffled, "IHDR", ihdr(parts.width, parts.height));
    Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'x'};
    add_chunk(&shuffled, "tEXt", text);
    shuffled[shuffled.size() - 5] ^= 0xFF; // its CRC
    add_chunk(&shuffled, "IEND", {});
    add_chunk(&shuffled, "IDAT", Bytes(z.begin() + 10, z.end()));
    Decoded d = decode(shuffled);
    EXPECT_EQ(d.width, parts.width);
    // The damage to the text chunk is only logged; the image itself must come out whole.
    EXPECT_TRUE(d.pixels == parts.pixels);
    EXPECT_TRUE(d.logged("PNG CRC mismatch, ")) << d.log;

    // A filter type of 5 in row 3: rows 0-2 decoded, the rest zero.
    Bytes badRow = filtered;
    // A row takes 1 + 28 bytes here, so row 3 has its filter type at offset 87.
    badRow[3 * (1 + parts.width * 4)] = 5;
    Bytes png = signature;
    add_chunk(&png, "IHDR", ihdr(parts.width, parts.height));
    // Compressed after the change, so the checksums fit and only the filter type is wrong. These
    // files also stop without an IEND and must still decode.
    add_chunk(&png, "IDAT", zlib_wrap(badRow));
    d = decode(png);
    ASSERT_EQ(d.height, parts.height);
    size_t stride = parts.width * 4;
    EXPECT_TRUE(std::equal(d.pixels.begin(), d.pixels.begin() + 3 * stride, parts.pixels.begin()));
    for (size_t i = 3 * stride; i < d.pixels.size(); ++i) ASSERT_EQ(d.pixels[i], 0) << i;
    EXPECT_TRUE(d.logged("Unrecognized PNG row filter 5.")) << d.log;

    // Image data that does not inflate: the image keeps its size, all zero.
    Bytes broken = z;
    // Offset 2 is the first byte after the zlib header. With all bits set, the two type bits read
    // 3, a value deflate reserves.
    broken[2] = 0xFF; // block type 3
    png = signature;
    add_chunk(&png, "IHDR", ihdr(parts.width, parts.height));
    add_chunk(&png, "IDAT", broken);
    d = decode(png);
    EXPECT_EQ(d.width, parts.width);
    for (u8 b : d.pixels) ASSERT_EQ(b, 0);
    EXPECT_TRUE(d.logged("Could not decompress PNG image")) << d.log;

    // Image data that ends early: the missing rows read as zeros.
    Bytes partial = zlib_wrap(Bytes(filtered.begin(), filtered.begin() + 2 * (1 + stride)));
    png = signature;
    add_chunk(&png, "IHDR", ihdr(parts.width, parts.height));
    add_chunk(&png, "IDAT", partial);
    d = decode(png);
    ASSERT_EQ(d.height, parts.height);
    EXPECT_TRUE(std::equal(d.pixels.begin(), d.pixels.begin() + 2 * stride, parts.pixels.begin()));
    for (size_t i = 2 * stride; i < d.pixels.size(); ++i) ASSERT_EQ(d.pixels[i], 0) << i;

    // The same when the data ends inside a row with a long match that the
    // decoder copies in whole words: nothing of the copy shows past it.
    const u32 wide = 40, tall = 8;
    const size_t wideStride = wide * 4;
    Bytes widePixels = gradient_pixels(wide, tall, 6);
    // Filter type 0 leaves the bytes as they are, so the inflated data can be compared directly
    // with the pixels.
    Bytes runEnd = filter_image(wide, tall, widePixels, {0});
    // Three whole rows of 161 bytes stay. Next come a filter type and 100 equal bytes, which
    // deflate can code as a long match, and 60 bytes of row 3 are left out.
    runEnd.resize(3 * (1 + wideStride));
    runEnd.push_back(0);
    runEnd.insert(runEnd.end(), 100, 0x5A);
    png = signature;
    add_chunk(&png, "IHDR", ihdr(wide, tall));
    // The flush puts more stream behind that match, so it does not sit at the very end of the
    // input.
    add_chunk(&png, "IDAT", zlib_wrap_flushed(runEnd));
    d = decode(png);
    ASSERT_EQ(d.height, tall);
    EXPECT_TRUE(std::equal(d.pixels.begin(), d.pixels.begin() + 3 * wideStride, widePixels.begin()));
    for (size_t i = 3 * wideStride; i < 3 * wideStride + 100; ++i) ASSERT_EQ(d.pixels[i], 0x5A) << i;
    // Begins at the first byte after the run, where a word copy that went too far would leave
    // 0x5A.
    for (size_t i = 3 * wideStride + 100; i < d.pixels.size(); ++i) ASSERT_EQ(d.pixels[i], 0) << i;
}

// [SECTION] Window icons
TEST(Icons, TableAndFiles)
{
    const u32 sides[] = {16, 32, 64, 128, 256};
    for (u32 i = 0; i < LINUX_APP_ICON_COUNT; ++i)
    {
        const LinuxAppIcon& icon = gLinuxAppIcons[i];
        EXPECT_EQ(icon.side, sides[i]);
        EXPECT_EQ(icon.pixelSize, sides[i] * sides[i] * 4);
        std::vector<std::string> types = chunk_types(icon.png, icon.pngSize);
        for (const char* t : {"IHDR", "iCCP", "bKGD", "pHYs", "tIME", "tEXt", "IDAT", "IEND"})
            EXPECT_NE(std::find(types.begin(), types.end(), t), types.end()) << sides[i] << " " << t;
        // The largest icon splits its image data over two chunks, so it also tests joining them.
        EXPECT_EQ(std::count(types.begin(), types.end(), "IDAT"), sides[i] == 256 ? 2 : 1);

        Decoded ours = decode(Bytes(icon.png, icon.png + icon.pngSize));
        Decoded reference = decode_with_libpng(icon.png, icon.pngSize);
        EXPECT_EQ(ours.width, sides[i]);
        EXPECT_EQ(ours.height, sides[i]);
        EXPECT_TRUE(ours.pixels == reference.pixels) << sides[i];
        // A second decode of the same bytes must give the same pixels, whatever the first one left
        // behind.
        EXPECT_TRUE(ours.pixels == decode(Bytes(icon.png, icon.png + icon.pngSize)).pixels);
    }
    // Together they use every filter type.
    bool used[5] = {};
    for (const LinuxAppIcon& icon : gLinuxAppIcons)
    {
        Bytes idat;
        for (size_t at = 8; at + 12 <= icon.pngSize;)
        {
            const u8* p = icon.png + at;
            u32 length = ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
            // One zlib stream may run across several IDATs, so their data is joined before
            // inflating.
            if (!memcmp(p + 4, "IDAT", 4)) idat.insert(idat.end(), p + 8, p + 8 + length);
            at += 12 + (size_t)length;
        }
        Bytes raw(icon.side * (1 + icon.side * 4));
        uLongf rawSize = raw.size();
        // The buffer has the exact unfiltered size, 16 * 65 = 1040 bytes for the smallest icon; a
        // stream that inflates to more would not return Z_OK.
        ASSERT_EQ(uncompress(raw.data(), &rawSize, idat.data(), idat.size()), Z_OK);
        for (u32 y = 0; y < icon.side; ++y)
            if (raw[y * (1 + icon.side * 4)] < 5) used[raw[y * (1 + icon.side * 4)]] = true;
    }
    for (bool u : used) EXPECT_TRUE(u);
}

TEST(Icons, PropertyItems)
{
    Arena arena;
    LinuxIconProperty property = linux_build_icon_property(&arena, gLinuxAppIcons, LINUX_APP_ICON_COUNT, 0);
    // Each icon takes two size items and one per pixel: 256 + 1024 + 4096 + 16384 + 65536 is
    // 87296, plus 5 * 2.
    ASSERT_EQ(property.count, 87306u);
    ASSERT_NE(property.items, nullptr);
    // Only the items stay in the arena: the decoding had a scratch of its own.
    EXPECT_LE(arena.arena.currentBlock->used, property.count * sizeof(unsigned long) + 64);

    const unsigned long* at = property.items;
    for (const LinuxAppIcon& icon : gLinuxAppIcons)
    {
        ASSERT_EQ(at[0], icon.side);
        ASSERT_EQ(at[1], icon.side);
        Decoded reference = decode_with_libpng(icon.png, icon.pngSize);
        at += 2;
        for (u32 i = 0; i < icon.side * icon.side; ++i)
        {
            const u8* p = reference.pixels.data() + 4 * i;
            // Moves RGBA bytes into ARGB order: 1, 2, 3, 4 becomes 0x04010203. The cast comes
            // before the shift because an alpha of 128 or more would reach the sign bit of an int.
            unsigned long expected = ((unsigned long)p[3] << 24) | ((unsigned long)p[0] << 16) |
                                     ((unsigned long)p[1] << 8) | p[2];
            ASSERT_EQ(at[i], expected) << icon.side << " pixel " << i;
        }
        // The next icon's width follows directly after the last pixel, with no padding.
        at += icon.side * icon.side;
    }
}

TEST(Icons, DamagedIconIsLeftOut)
{
    LinuxAppIcon icons[LINUX_APP_ICON_COUNT];
    // Works on a copy of the table, and the PNG bytes are copied too, so the shared icons stay
    // intact for other tests.
    memcpy(icons, gLinuxAppIcons, sizeof(icons));
    Bytes damaged(icons[2].png, icons[2].png + icons[2].pngSize);
    damaged[damaged.size() / 2] ^= 0x55;
    icons[2].png = damaged.data();
    Arena arena;
    LinuxIconProperty property = linux_build_icon_property(&arena, icons, LINUX_APP_ICON_COUNT, 0);
    // The 64-pixel icon drops out with its two size items as well, leaving 83208.
    EXPECT_EQ(property.count, 87306u - 2 - 64 * 64);
    // Index 1284 is where the 64-pixel icon would begin; the 128-pixel one has moved up into its
    // place.
    EXPECT_EQ(property.items[2 + 16 * 16 + 2 + 32 * 32], 128u);

    LinuxAppIcon none = icons[2];
    Arena empty;
    LinuxIconProperty nothing = linux_build_icon_property(&empty, &none, 1, 0);
    EXPECT_EQ(nothing.count, 0u);
    // With no usable icon the caller gets a null pointer and not an empty array, so there is no
    // property to set.
    EXPECT_EQ(nothing.items, nullptr);
}

TEST(Icons, NoMemoryGivesNoProperty)
{
    // Sets up the logger while memory can still be had, since the calls below may log.
    log_capture();
    OA_BlockAllocator saved = gBlockAllocator;
    gBlockAllocator.allocate = [](u64, u32) -> PlatformMemoryBlock* { return nullptr; };
    OA_MemoryArena arena = {};
    PngImage image = decode_png(&arena, OA_Buffer{gLinuxAppIcons[0].pngSize, gLinuxAppIcons[0].png}, 0);
    LinuxIconProperty property = linux_build_icon_property(&arena, gLinuxAppIcons, LINUX_APP_ICON_COUNT, 0);
    // Restored before the log is drained, because draining needs an arena that can take blocks,
    // and before any check can fail.
    gBlockAllocator = saved;
    drain_log();
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(property.count, 0u);
    EXPECT_EQ(property.items, nullptr);
    // The failed requests must leave the arena as it was, without a block attached.
    EXPECT_EQ(arena.currentBlock, nullptr);
}
