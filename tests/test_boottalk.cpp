// Bootloader packets and transport: the encoder as a table, a property run
// against the simulated loudspeaker's own decoder, the transport step over
// scripted IO with a fake frame time, the reply test, and the simulated
// loudspeaker's own checks.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "boot_sim/boot_sim.h"
#include "log_capture.h"
#include "orvik_bootload.h"
#include "orvik_boottalk.h"
#include "test_support.h"
#include "zr5_midi_wrappers.h"

namespace
{
typedef std::vector<u8> Bytes;

// Encodes one request and returns the bytes as they go on the wire. A refused request makes the
// encoder return 0, which comes back as an empty vector; the table below relies on that for its
// last two cases. With empty data the pointer handed over may be null, so leave data out just for
// commands that carry none.
Bytes packet(BootloaderCommand command, u32 address, int sysex, u32 length, const Bytes& data = {})
{
    u8 out[BOOTLOADER_REQUEST_BUFFER_SIZE];
    u32 n = create_bootloader_packet(command, address, out, sysex, length, (void*)data.data());
    return Bytes(out, out + n);
}

// The five bytes in front of a SysEx packet: 0xF0, the three manufacturer bytes and 0x0B. Tests
// that replace the head of a ready packet cut at offset 5 for this reason.
Bytes head() { return {0xF0, gZr5SysexManufacturer[0], gZr5SysexManufacturer[1], gZr5SysexManufacturer[2], 0x0B}; }
Bytes join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Base for the fixtures that look at log text. SetUp starts a capture and TearDown ends it, so no
// text carries over from one test to the next.
struct LogTest : ::testing::Test
{
    OA_Logger* logger = nullptr;
    void SetUp() override
    {
        logger = log_capture_start();
        ASSERT_NE(logger, nullptr);
        // The encoder takes no logger argument, so its lines can reach the capture only through
        // this global.
        gLogger = logger;
        // Folding of repeated lines is switched off because the tests search the captured text for
        // lines that several cases produce one after the other.
        logger_set_all_flags(logger, ORVIK_LOG_FLAGS_START & ~OA_LogFlag_CollapseRepeats);
    }
    void TearDown() override { log_capture_end(logger); }
    // Returns the text captured since the last call and empties the capture. Tests also call it
    // for the emptying alone, so that a later search can't match a line from an earlier step.
    std::string log() { return log_capture_take(logger); }
};

typedef LogTest PacketTest;

// Compares whole packets byte for byte. The layout is 0F 0F, command, length, address low byte
// first, data, checksum, 04. The checksum is the two's complement of the sum from the command on:
// read version sums to 0x02 and sends 0xFE. Values 04, 05 and 0F inside get 05 in front. In SysEx
// mode a byte above 0x7F becomes 0E and its low seven bits, so 0xFE goes out as 0E 7E, and a plain
// 0E is itself escaped as 05 0E.
TEST_F(PacketTest, EncoderTable)
{
    struct Case
    {
        const char* name;
        Bytes got;
        Bytes want;
    };
    Bytes ff248(248, 0xFF), esc248(248, 0x84);
    // Close to the longest packet: each 0x84 doubles to 0E 04, giving 496 data bytes, and the
    // three address bytes are chosen so that they double too. With 5 head bytes, 0F 0F, command,
    // length, 6 address bytes, a one-byte checksum of 0x5C, 04 and F7 this comes to 514.
    Bytes worst = packet(BootloaderCommand_WriteProgram, 0x8F0F05, 1, 248, esc248);
    // The length byte has a different unit per command. Erase counts rows of 64, so 0x3FC0 becomes
    // 0xFF; program writes count blocks of 8, so 5 bytes become 1 and the block is filled up with
    // 0xFF; EEPROM writes and reads count bytes. In the case of padding as 0E 7F the sum is 0x6FC,
    // so the checksum is 0x04 and has to be escaped as well.
    const Case cases[] = {
        {"read version raw", packet(BootloaderCommand_ReadVersion, 0, 0, 2), {0x0F, 0x0F, 0x00, 0x02, 0xFE, 0x04}},
        {"read version sysex", packet(BootloaderCommand_ReadVersion, 0, 1, 2),
         join(head(), {0x0F, 0x0F, 0x00, 0x02, 0x0E, 0x7E, 0x04, 0xF7})},
        {"reset", packet(BootloaderCommand_Reset, 0x800, 0, 0), {0x0F, 0x0F, 0x01, 0x00, 0x00, 0x08, 0x00, 0xF7, 0x04}},
        // 1 + 1 + 3 bytes of address + 1,2,3,4,5 + three 0xFF = 0x417 -> 0xE9.
        {"write of 5 with padding", packet(BootloaderCommand_WriteProgram, 0x000800, 0, 5, {1, 2, 3, 4, 5}),
         {0x0F, 0x0F, 0x02, 0x01, 0x00, 0x08, 0x00, 0x01, 0x02, 0x03, 0x05, 0x04, 0x05, 0x05, 0xFF, 0xFF, 0xFF, 0xE9,
          0x04}},
        {"erase 0x3FC0", packet(BootloaderCommand_EraseProgram, 0x800, 0, 0x3FC0),
         {0x0F, 0x0F, 0x03, 0xFF, 0x00, 0x08, 0x00, 0xF6, 0x04}},
        {"erase 64", packet(BootloaderCommand_EraseProgram, 0x200000, 0, 64),
         {0x0F, 0x0F, 0x03, 0x01, 0x00, 0x00, 0x20, 0xDC, 0x04}},
        {"0x0E raw", packet(BootloaderCommand_WriteEeprom, 0x3FF, 0, 1, {0x0E}),
         {0x0F, 0x0F, 0x05, 0x05, 0x01, 0xFF, 0x03, 0x00, 0x0E, 0xEA, 0x04}},
        {"0x0E sysex", packet(BootloaderCommand_WriteEeprom, 0x3FF, 1, 1, {0x0E}),
         join(head(), {0x0F, 0x0F, 0x05, 0x05, 0x01, 0x0E, 0x7F, 0x03, 0x00, 0x05, 0x0E, 0x0E, 0x6A, 0x04, 0xF7})},
        {"0x84 raw", packet(BootloaderCommand_WriteEeprom, 0, 0, 1, {0x84}),
         {0x0F, 0x0F, 0x05, 0x05, 0x01, 0x00, 0x00, 0x00, 0x84, 0x76, 0x04}},
        {"0x84 sysex", packet(BootloaderCommand_WriteEeprom, 0, 1, 1, {0x84}),
         join(head(), {0x0F, 0x0F, 0x05, 0x05, 0x01, 0x00, 0x00, 0x00, 0x0E, 0x04, 0x76, 0x04, 0xF7})},
        {"padding as 0E 7F", packet(BootloaderCommand_WriteProgram, 0, 1, 1, {0x00}),
         join(head(), {0x0F, 0x0F, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x7F, 0x0E, 0x7F, 0x0E, 0x7F, 0x0E, 0x7F,
                       0x0E, 0x7F, 0x0E, 0x7F, 0x0E, 0x7F, 0x05, 0x04, 0x04, 0xF7})},
        {"refused zero-length read", packet(BootloaderCommand_ReadProgram, 0x800, 0, 0), {}},
        {"refused 256-byte read", packet(BootloaderCommand_ReadProgram, 0x800, 0, 256), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
    // 515 is the size of the packet above if its checksum needed two bytes. The lower bound makes
    // sure the input really drives the encoder near its limit.
    EXPECT_LE(worst.size(), 515u);
    EXPECT_GE(worst.size(), 510u);
    // The two refused reads at the end of the table must leave an assertion line as well as an
    // empty packet.
    std::string text = log();
    EXPECT_NE(text.find("Assertion"), std::string::npos);
}

// The packet dump goes to the logger's group 0, so lowering that threshold to debug is what makes
// the line appear. The text shows the unescaped raw form of a read version request.
TEST_F(PacketTest, PacketLineAtDebugLevel)
{
    logger->groups[0].threshold = OA_LogLevel_Debug;
    packet(BootloaderCommand_ReadVersion, 0, 0, 2);
    EXPECT_NE(log().find("Packet: 0F 0F 00 02 FE 04"), std::string::npos);
}

// Read version and reset are left out of the command list, so that the checks can take the address
// from payload bytes 2 to 4 in every round. The fixed seed gives the same 2000 requests on each
// run, and a failing round number can be replayed.
TEST_F(PacketTest, RandomRequestsDecodeBackAndStaySevenBitInSysex)
{
    std::mt19937 rng(1234);
    const BootloaderCommand commands[] = {BootloaderCommand_ReadProgram, BootloaderCommand_WriteProgram,
                                          BootloaderCommand_EraseProgram, BootloaderCommand_ReadEeprom,
                                          BootloaderCommand_WriteEeprom};
    for (u32 round = 0; round < 2000; ++round)
    {
        BootloaderCommand command = commands[rng() % 5];
        int sysex = (int)(rng() & 1);
        u32 address = rng() & 0xFFFFFF;
        // 248 is the largest length drawn for reads and writes. Erase has its own range up to
        // 0x3FC0, which is 255 rows of 64 and so the most that fits its one length byte.
        u32 length = 1 + rng() % 248;
        if (command == BootloaderCommand_EraseProgram) length = 1 + rng() % 0x3FC0;
        Bytes data(length);
        // About a quarter of the bytes are drawn from 0x04 to 0x0F. That range holds 04, 05, 0E
        // and 0F, the values that need escaping, which uniform random bytes would seldom bring
        // together.
        for (u8& b : data) b = (rng() & 3) ? (u8)rng() : (u8)(0x04 + (rng() % 12));
        Bytes wire = packet(command, address, sysex, length, data);
        ASSERT_FALSE(wire.empty());
        if (sysex)
        {
            // The first and last byte, 0xF0 and 0xF7, are the SysEx frame and the only ones
            // allowed to have bit 7 set.
            for (size_t i = 1; i + 1 < wire.size(); ++i) ASSERT_LT(wire[i], 0x80) << round;
        }
        BootSimPacket decoded = boot_sim_decode(wire);
        ASSERT_TRUE(decoded.ok) << round;
        ASSERT_GE(decoded.payload.size(), 5u);
        EXPECT_EQ(decoded.payload[0], (u8)command);
        EXPECT_EQ((u32)decoded.payload[2] | ((u32)decoded.payload[3] << 8) | ((u32)decoded.payload[4] << 16), address);
        Bytes got(decoded.payload.begin() + 5, decoded.payload.end());
        if (command == BootloaderCommand_WriteProgram)
        {
            // A program write comes back in whole blocks of 8: a length of 5 gives (5 + 7) / 8 * 8
            // = 8 bytes, a length of 8 stays 8. What lies behind the real data must be 0xFF, which
            // leaves erased flash as it is.
            ASSERT_EQ(got.size(), (length + 7) / 8 * 8);
            EXPECT_EQ(Bytes(got.begin(), got.begin() + length), data);
            for (size_t i = length; i < got.size(); ++i) EXPECT_EQ(got[i], 0xFF);
        }
        else if (command == BootloaderCommand_WriteEeprom)
        {
            EXPECT_EQ(got, data);
        }
        else
        {
            // The data vector is passed to the encoder for reads and erases too, and none of it
            // may end up in the packet.
            EXPECT_TRUE(got.empty());
        }
    }
}

// Scripted IO: each write call takes the next count (or all when none is
// scripted); each read call hands out the next piece, 0 when none.
struct ScriptIo
{
    // How many bytes the coming write calls accept, front first. A 0 stands for a refused write;
    // once the queue is empty, writes are taken whole.
    std::deque<u32> writeTakes;
    Bytes written;
    std::deque<Bytes> pieces;
    u32 writes = 0, reads = 0;
};

// Records just the bytes it accepted, so after partial writes the test can compare the joined
// pieces with the full request. The scripted count is capped by what was offered, which lets a
// large number such as 1000 mean "the rest".
u32 script_write(u32 count, void* bytes, void* user)
{
    ScriptIo* io = (ScriptIo*)user;
    ++io->writes;
    u32 take = count;
    if (!io->writeTakes.empty())
    {
        take = std::min(count, io->writeTakes.front());
        io->writeTakes.pop_front();
    }
    io->written.insert(io->written.end(), (u8*)bytes, (u8*)bytes + take);
    return take;
}

u32 script_read(u32 count, void* buffer, void* user)
{
    ScriptIo* io = (ScriptIo*)user;
    ++io->reads;
    if (io->pieces.empty()) return 0;
    Bytes piece = io->pieces.front();
    // The piece is taken off the queue before its size is checked, so one that doesn't fit is lost
    // and not offered again.
    io->pieces.pop_front();
    if (piece.size() > count) return 0; // read_func drops a message larger than the room
    memcpy(buffer, piece.data(), piece.size());
    return (u32)piece.size();
}

// Drives the transport without a device or a clock: IO comes from the script, and time passes only
// through the frame time given to bootloader_handle_frame. The context points at the fixture's own
// io member, so a test can script the next frame at any moment.
struct TransportTest : LogTest
{
    Bootloader boot = {};
    ScriptIo io;
    BootloaderContext* c = &boot.context;
    void SetUp() override
    {
        // The base must run first, since the log group below is created in the logger it starts.
        LogTest::SetUp();
        c->logGroup = create_log_group(logger, OA_STR("Bootloader"), OA_LogLevel_Debug, ORVIK_LOG_FLAGS_DEFAULT);
        c->user = &io;
        c->write = script_write;
        c->read = script_read;
        c->sysexMode = 1;
    }
    // Frames of 1/30 s until the result is not busy or the frames run out.
    BootloaderFrameResult run(u32 frames, f32 dt = 1.0f / 30)
    {
        for (u32 i = 0; i < frames; ++i)
        {
            BootloaderFrameResult r = bootloader_handle_frame(c, dt);
            if (r != BootloaderFrameResult_Busy) return r;
        }
        return BootloaderFrameResult_Busy;
    }
    // Copies the decoded reply out of the context. It is meaningful after ReplyReady; while a
    // reply is awaited, replyRun spans the whole receive buffer instead.
    Bytes payload() { return Bytes(c->replyRun.data, c->replyRun.data + c->replyRun.size); }
};

// One message may arrive in several reads, with one piece consumed per frame. The first cut lies
// inside the five head bytes and the second just in front of the data, so neither the head nor the
// payload can be recognised from one piece alone.
TEST_F(TransportTest, ReplyInThreePiecesAcrossFrames)
{
    ASSERT_TRUE(bootloader_make_request(c, BootloaderCommand_ReadVersion, 0, 2, nullptr));
    Bytes reply = boot_sim_encode({0, 2, 0, 1}, 1);
    EXPECT_EQ(run(1), BootloaderFrameResult_Busy); // sent
    EXPECT_EQ(io.written, packet(BootloaderCommand_ReadVersion, 0, 1, 2));
    io.pieces = {Bytes(reply.begin(), reply.begin() + 3), Bytes(reply.begin() + 3, reply.begin() + 9),
                 Bytes(reply.begin() + 9, reply.end())};
    EXPECT_EQ(bootloader_handle_frame(c, 0.1f), BootloaderFrameResult_Busy);
    EXPECT_EQ(bootloader_handle_frame(c, 0.1f), BootloaderFrameResult_Busy);
    EXPECT_EQ(bootloader_handle_frame(c, 0.1f), BootloaderFrameResult_ReplyReady);
    EXPECT_EQ(payload(), Bytes({0, 2, 0, 1}));
    EXPECT_TRUE(bootloader_check_reply(&boot, BootloaderCommand_ReadVersion, 2));
}

// The time-out has to be exceeded, not just reached. For read version 8 frames of 0.25 s add up to
// exactly 2.0 s and stay busy, and the ninth ends the exchange; an erase gets 3.0 s, so 12 frames.
// Quarters are exact in binary floating point, so no rounding blurs the edge.
TEST_F(TransportTest, TimeoutsAtTheirEdges)
{
    struct Case
    {
        BootloaderCommand command;
        u32 length;
        f32 seconds;
    };
    for (Case k : {Case{BootloaderCommand_ReadVersion, 2, 2.0f}, Case{BootloaderCommand_EraseProgram, 64, 3.0f}})
    {
        ASSERT_TRUE(bootloader_make_request(c, k.command, 0x800, k.length, nullptr));
        // A frame of zero length sends the request without using up any of the reply time. Many
        // tests below begin this way.
        EXPECT_EQ(bootloader_handle_frame(c, 0.0f), BootloaderFrameResult_Busy);
        // A piece restarts the time-out.
        io.pieces = {Bytes{0xF0}};
        EXPECT_EQ(bootloader_handle_frame(c, 1.5f), BootloaderFrameResult_Busy);
        u32 steps = (u32)(k.seconds * 4);
        for (u32 i = 0; i < steps; ++i) ASSERT_EQ(bootloader_handle_frame(c, 0.25f), BootloaderFrameResult_Busy) << i;
        EXPECT_EQ(bootloader_handle_frame(c, 0.25f), BootloaderFrameResult_ReadTimeout);
        EXPECT_TRUE(bootloader_is_idle(c));
        EXPECT_NE(log().find("Read timed out! Resetting"), std::string::npos);
    }
}

// The unsent rest of a request must be kept and offered again in later frames, without gaps or
// repeats. The request here is 32 bytes long: 5 are taken, then 7, then the remaining 20.
TEST_F(TransportTest, RefusedAndPartialWrites)
{
    // The data vector is a temporary that dies with this statement. That works because the request
    // is encoded into requestRun during the call.
    ASSERT_TRUE(bootloader_make_request(c, BootloaderCommand_WriteProgram, 0x800, 16, (void*)Bytes(16, 0x11).data()));
    Bytes want(c->requestRun.data, c->requestRun.data + c->requestRun.size);
    io.writeTakes = {0, 5, 0, 0, 7, 1000};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(bootloader_handle_frame(c, 0.5f), BootloaderFrameResult_Busy);
    EXPECT_EQ(io.written, want);
    EXPECT_EQ(c->requestRun.size, 0u);
    // Once the last byte is out, requestRun is empty and replyRun opens the full buffer for
    // receiving. This pair of sizes marks the change from sending to waiting.
    EXPECT_EQ(c->replyRun.size, (u64)BOOTLOADER_REPLY_BUFFER_SIZE);

    // The write above is still waiting for its reply at this point, and a new request is accepted
    // all the same.
    ASSERT_TRUE(bootloader_make_request(c, BootloaderCommand_ReadVersion, 0, 2, nullptr));
    io.writeTakes = {0, 0, 0, 0, 0};
    // Four refused frames of 0.5 s reach 2.0 s and stay busy; the fifth goes past it.
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(bootloader_handle_frame(c, 0.5f), BootloaderFrameResult_Busy) << i;
    EXPECT_EQ(bootloader_handle_frame(c, 0.5f), BootloaderFrameResult_WriteTimeout);
    EXPECT_TRUE(bootloader_is_idle(c));
    EXPECT_NE(log().find("Write timed out! Resetting"), std::string::npos);
}

// Each reply is complete as far as its end byte goes, except the last in the table, and must end
// the exchange with nothing left in replyRun. Replies that are too short or have a foreign head
// are refused without an error line; damaged ones name the reason.
TEST_F(TransportTest, InvalidReplies)
{
    Bytes good = boot_sim_encode({0, 2, 0, 1}, 1);
    Bytes badSum = good;
    // The good reply ends in 0E 7D 04 F7, for a checksum of 0xFD. Flipping the lowest bit gives
    // 7C, which still is a legal SysEx byte, so the frame stays intact and just the sum is wrong.
    badSum[good.size() - 3] ^= 0x01; // the checksum byte (7-bit form)
    Bytes noTail = good;
    // Puts 7F between the 04 and the closing F7, so the text end is no longer directly in front of
    // the frame end.
    noTail.back() = 0x7F;
    noTail.push_back(0xF7);
    Bytes tailNotAfterEnd = join(Bytes(good.begin(), good.end() - 2), {0x00, 0x04, 0x20, 0xF7});
    struct Case
    {
        const char* name;
        u32 sysex;
        Bytes reply;
        const char* line; // null: nothing logged
    };
    const Case cases[] = {
        {"sysex under 8 bytes", 1, {0xF0, 0x00, 0x3A, 0x5C, 0x0B, 0x0F, 0xF7}, nullptr},
        {"wrong head", 1, join({0xF0, 0x00, 0x3A, 0x5D, 0x0B}, Bytes(good.begin() + 5, good.end())), nullptr},
        {"raw under 3 bytes", 0, {0x0F, 0x04}, nullptr},
        {"bad checksum", 1, badSum, "Checksum invalid, got 0x"},
        {"0x04 without 0xF7", 1, noTail, "No end-of-text found!"},
        {"0xF7 not after 0x04", 1, tailNotAfterEnd, "No end-of-text found!"},
        {"escape as the last byte", 0, {0x0F, 0x0F, 0x00, 0x05}, nullptr},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        c->sysexMode = k.sysex;
        ASSERT_TRUE(bootloader_make_request(c, BootloaderCommand_ReadVersion, 0, 2, nullptr));
        bootloader_handle_frame(c, 0.0f);
        io.pieces = {k.reply};
        BootloaderFrameResult r = run(3);
        if (std::string(k.name) == "escape as the last byte")
        {
            EXPECT_EQ(r, BootloaderFrameResult_Busy); // waits for more, reads nothing beyond
            // This exchange never ended, so the test closes it by hand before the next case makes
            // its request.
            c->replyRun.size = 0;
            log();
            continue;
        }
        EXPECT_EQ(r, BootloaderFrameResult_InvalidReply);
        EXPECT_EQ(c->replyRun.size, 0u);
        std::string text = log();
        if (k.line) { EXPECT_NE(text.find(k.line), std::string::npos) << text; }
        if (!k.line) { EXPECT_EQ(text.find("ERROR"), std::string::npos) << text; }
    }
    // Both values of a bad checksum are in the line.
    c->sysexMode = 0;
    ASSERT_TRUE(bootloader_make_request(c, BootloaderCommand_ReadVersion, 0, 2, nullptr));
    bootloader_handle_frame(c, 0.0f);
    // The payload 00 02 00 01 sums to 3, so the right checksum is 0x100 - 3 = 0xFD, while the
    // packet carries 0x10.
    io.pieces = {{0x0F, 0x0F, 0x00, 0x02, 0x00, 0x01, 0x10, 0x04}};
    EXPECT_EQ(run(2), BootloaderFrameResult_InvalidReply);
    EXPECT_NE(log().find("Checksum invalid, got 0x10 calculated 0xFD"), std::string::npos);
}

// A raw reply that fills the buffer without an end byte must be decoded and refused instead of
// waiting for room that will not come. The message shows where decoding stopped: after 0F 0F there
// are 1021 plain bytes, and the read position is 1023, on the escape whose second byte would lie
// outside the buffer.
TEST_F(TransportTest, FullBufferIsDecodedWithoutReadingPastIt)
{
    c->sysexMode = 0;
    ASSERT_TRUE(bootloader_make_request(c, BootloaderCommand_ReadVersion, 0, 2, nullptr));
    bootloader_handle_frame(c, 0.0f);
    Bytes full = {0x0F, 0x0F};
    full.resize(BOOTLOADER_REPLY_BUFFER_SIZE - 1, 0x01);
    full.push_back(0x05); // an escape as the very last byte
    // The pieces are 600 and 424 bytes, so the second fills the remaining room exactly. One byte
    // more and script_read would drop it.
    io.pieces = {Bytes(full.begin(), full.begin() + 600), Bytes(full.begin() + 600, full.end())};
    EXPECT_EQ(run(3), BootloaderFrameResult_InvalidReply);
    EXPECT_NE(log().find("No end-of-text found! (write @ 1021, read @ 1023, size 1024)"), std::string::npos);
}

// A reply fits when its command, its length field and the number of bytes behind the header all
// agree with the request. The header is five bytes for memory reads (command, length, three
// address bytes) but two for the version, and a write or erase is answered by the command byte
// alone. That is why a full read-back is 5 + 248 = 253 bytes.
TEST_F(TransportTest, ReplyTestSizes)
{
    struct Case
    {
        const char* name;
        BootloaderCommand expected;
        u32 dataLength;
        Bytes payload;
        u32 fits;
        const char* line;
    };
    Bytes read248 = {1, 248, 0, 8, 0};
    read248.resize(253, 0xFF);
    Bytes read247 = read248;
    read247[1] = 247;
    const Case cases[] = {
        {"version", BootloaderCommand_ReadVersion, 2, {0, 2, 0, 1}, 1, nullptr},
        {"read-back of 248", BootloaderCommand_ReadProgram, 248, read248, 1, nullptr},
        {"length field 247", BootloaderCommand_ReadProgram, 248, read247, 0,
         "Bootloader read program memory received size mismatch: 248, message size 247"},
        // The length field as asked, but fewer or more bytes behind it: the
        // compare would read stale bytes, or miss some.
        {"read-back shorter than its field", BootloaderCommand_ReadProgram, 248, Bytes(read248.begin(), read248.end() - 1),
         0, "Bootloader read program memory received size mismatch: 247, message size 248"},
        {"read-back of 8 with 4 bytes", BootloaderCommand_ReadProgram, 8, {1, 8, 0, 8, 0, 1, 2, 3, 4}, 0,
         "Bootloader read program memory received size mismatch: 4, message size 8"},
        {"read-back longer than its field", BootloaderCommand_ReadProgram, 8, {1, 8, 0, 8, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         0, "Bootloader read program memory received size mismatch: 9, message size 8"},
        {"boot flag without its byte", BootloaderCommand_ReadEeprom, 1, {4, 1, 0xFF, 3, 0}, 0,
         "Bootloader read eeprom memory received size mismatch: 0, message size 1"},
        {"version with one byte", BootloaderCommand_ReadVersion, 2, {0, 2, 0}, 0,
         "Bootloader read version received size mismatch: 1, message size 2"},
        {"write reply", BootloaderCommand_WriteProgram, 0, {2}, 1, nullptr},
        {"write reply with extra bytes", BootloaderCommand_WriteProgram, 0, {2, 0}, 0, nullptr},
        {"other command", BootloaderCommand_EraseProgram, 0, {0xFF}, 0, "Unexpected command received: error"},
        {"nothing", BootloaderCommand_EraseProgram, 0, {}, 0, "No bytes received"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Bytes copy = k.payload;
        // Points replyRun straight at a decoded payload, so the check runs without any transport.
        // The copy has to stay alive until the check returns.
        c->replyRun = {copy.size(), copy.data()};
        EXPECT_EQ(bootloader_check_reply(&boot, k.expected, k.dataLength), k.fits);
        std::string text = log();
        if (k.line) { EXPECT_NE(text.find(k.line), std::string::npos) << text; }
        // This also covers the write reply with extra bytes, which is refused without a log line.
        if (!k.line) { EXPECT_EQ(text, ""); }
    }
}

// The largest read-back must pass through the receive buffer in one piece. The wire size is 5 head
// bytes, 0F 0F, the command, 2 for the length 0xF8, 3 address bytes, 496 for the doubled 0xFF
// data, 2 for the checksum 0xF7, then 04 and F7: 513.
TEST_F(TransportTest, LargeReadBackIsAccepted)
{
    // 248 bytes of 0xFF at 0x800 in SysEx mode: 513 bytes on the wire.
    Bytes reply = {1, 248, 0x00, 0x08, 0x00};
    reply.resize(253, 0xFF);
    Bytes wire = boot_sim_encode(reply, 1);
    EXPECT_EQ(wire.size(), 513u);
    ASSERT_TRUE(bootloader_make_request(c, BootloaderCommand_ReadProgram, 0x800, 248, nullptr));
    bootloader_handle_frame(c, 0.0f);
    io.pieces = {wire};
    EXPECT_EQ(run(2), BootloaderFrameResult_ReplyReady);
    EXPECT_EQ(payload(), reply);
    EXPECT_TRUE(bootloader_check_reply(&boot, BootloaderCommand_ReadProgram, 248));
}

// Units that answer nothing do not end the exchange: the own request
// coming back round a ring, and a reply to another command (a late one);
// neither restarts the time-out. An error reply still ends it.
TEST_F(TransportTest, UnitsThatAnswerNothingAreDropped)
{
    struct Case
    {
        const char* name;
        BootloaderCommand command;
        u32 address, length;
        u32 sysex;
        Bytes first; // empty: the request's own bytes
        const char* line;
    };
    const Case cases[] = {
        {"version echo, sysex", BootloaderCommand_ReadVersion, 0, 2, 1, {},
         "Received the own read version request back: not an answer"},
        {"version echo, raw", BootloaderCommand_ReadVersion, 0, 2, 0, {},
         "Received the own read version request back: not an answer"},
        {"read-back echo", BootloaderCommand_ReadProgram, 0x800, 248, 1, {},
         "Received the own read program memory request back"},
        {"late write reply during a read-back", BootloaderCommand_ReadProgram, 0x800, 8, 1,
         boot_sim_encode({2}, 1), "Dropped a write program memory reply while awaiting read program memory"},
        {"late erase reply during a write", BootloaderCommand_WriteProgram, 0x800, 8, 1, boot_sim_encode({3}, 1),
         "Dropped a erase program memory reply while awaiting write program memory"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        c->sysexMode = k.sysex;
        // Filled for reads too, so one call serves every case; only the write sends these bytes.
        Bytes data(k.length, 0x11);
        ASSERT_TRUE(bootloader_make_request(c, k.command, k.address, k.length, data.data()));
        Bytes sent(c->requestRun.data, c->requestRun.data + c->requestRun.size);
        EXPECT_EQ(bootloader_handle_frame(c, 0.0f), BootloaderFrameResult_Busy);
        // The pieces are scripted after the sending frame on purpose. Each case before this one
        // ended in a time-out, and whatever waits in the input when the next request goes out
        // would be thrown away.
        io.pieces = {k.first.empty() ? sent : k.first};
        EXPECT_EQ(bootloader_handle_frame(c, 1.5f), BootloaderFrameResult_Busy);
        EXPECT_EQ(c->replyRun.size, (u64)BOOTLOADER_REPLY_BUFFER_SIZE) << "still receiving";
        std::string text = log();
        EXPECT_NE(text.find(k.line), std::string::npos) << text;
        // The time-out runs on from where it was: 0.5 s are left.
        EXPECT_EQ(bootloader_handle_frame(c, 0.25f), BootloaderFrameResult_Busy);
        // The frames add up to 1.5 + 0.25 + 0.5 = 2.25 s, past the 2.0 s limit. Had the dropped
        // unit restarted the time, only 0.75 s would have passed and the result would still be
        // busy.
        EXPECT_EQ(bootloader_handle_frame(c, 0.5f), BootloaderFrameResult_ReadTimeout);
        log();
    }
    // The answer behind an echo is taken; an error reply ends the exchange.
    c->sysexMode = 1;
    ASSERT_TRUE(bootloader_make_request(c, BootloaderCommand_ReadVersion, 0, 2, nullptr));
    Bytes sent(c->requestRun.data, c->requestRun.data + c->requestRun.size);
    bootloader_handle_frame(c, 0.0f);
    // The echo is dropped in one frame and the answer taken in a later one, so a dropped unit must
    // leave the receive buffer ready for the next message.
    io.pieces = {sent, boot_sim_encode({0, 2, 0, 1}, 1)};
    EXPECT_EQ(run(3), BootloaderFrameResult_ReplyReady);
    EXPECT_EQ(payload(), Bytes({0, 2, 0, 1}));
    // After ReplyReady the payload stays in replyRun until the caller sets its size to 0, which
    // gives the reply back.
    c->replyRun.size = 0;
    ASSERT_TRUE(bootloader_make_request(c, BootloaderCommand_EraseProgram, 0x800, 64, nullptr));
    bootloader_handle_frame(c, 0.0f);
    io.pieces = {boot_sim_encode({0xFF}, 1)};
    EXPECT_EQ(run(2), BootloaderFrameResult_ReplyReady);
    EXPECT_EQ(payload(), Bytes({0xFF}));
    c->replyRun.size = 0;
    log();
}

// After a time-out, what waits in the input (a late reply) is dropped
// before the request goes out again, so it cannot answer the repeat; after
// a reply that came in time nothing is dropped.
TEST_F(TransportTest, LateRepliesAreDroppedBeforeTheResend)
{
    for (BootloaderFrameResult ending : {BootloaderFrameResult_ReadTimeout, BootloaderFrameResult_WriteTimeout})
    {
        SCOPED_TRACE(ending);
        ASSERT_TRUE(bootloader_make_request(c, BootloaderCommand_WriteProgram, 0x800, 8, (void*)Bytes(8, 1).data()));
        // With three refused writes the request never leaves, and the write time-out runs instead.
        // In the other case a zero-length frame sends it first. Either way frames of 1.0 s are
        // busy at 1.0 and 2.0 and time out at 3.0.
        if (ending == BootloaderFrameResult_WriteTimeout) io.writeTakes = {0, 0, 0};
        else EXPECT_EQ(bootloader_handle_frame(c, 0.0f), BootloaderFrameResult_Busy);
        EXPECT_EQ(run(3, 1.0f), ending);
        io.writeTakes.clear();
        log();
        // Two late replies wait; the repeat goes out and only its own answer counts.
        io.pieces = {boot_sim_encode({2}, 1), boot_sim_encode({2}, 1)};
        ASSERT_TRUE(bootloader_make_request(c, BootloaderCommand_WriteProgram, 0x800, 8, (void*)Bytes(8, 1).data()));
        EXPECT_EQ(bootloader_handle_frame(c, 0.0f), BootloaderFrameResult_Busy);
        // Both waiting messages must go in the same frame that sends the repeat, not one per frame
        // as in normal reading.
        EXPECT_TRUE(io.pieces.empty());
        EXPECT_NE(log().find("Dropped 2 late messages before resending"), std::string::npos);
        EXPECT_EQ(run(3), BootloaderFrameResult_Busy) << "the late replies answered the repeat";
        io.pieces = {boot_sim_encode({2}, 1)};
        EXPECT_EQ(run(1), BootloaderFrameResult_ReplyReady);
        c->replyRun.size = 0;
    }
    // No time-out: a reply waiting before the next request is its answer.
    ASSERT_TRUE(bootloader_make_request(c, BootloaderCommand_EraseProgram, 0x800, 64, nullptr));
    // Here the reply is scripted before the request is sent. The sending frame leaves it alone and
    // the following frame accepts it, since the exchange before this one ended with a reply.
    io.pieces = {boot_sim_encode({3}, 1)};
    EXPECT_EQ(bootloader_handle_frame(c, 0.0f), BootloaderFrameResult_Busy);
    EXPECT_EQ(run(1), BootloaderFrameResult_ReplyReady);
    EXPECT_EQ(log().find("late messages"), std::string::npos);
    c->replyRun.size = 0;
}

// Making the request already sets the command and the time-out and encodes the packet; no frame
// has to run first. The address 0x3FF is the last byte of the 1024-byte EEPROM and holds the boot
// flag used in the simulator tests below.
TEST_F(TransportTest, WriteEepromRequest)
{
    u8 flag = 0xFF;
    bootloader_send_write_eeprom_request(c, 0x3FF, 1, &flag);
    EXPECT_EQ(c->lastCommand, (u32)BootloaderCommand_WriteEeprom);
    EXPECT_EQ(c->writeTimeout, 2.0f);
    EXPECT_EQ(Bytes(c->requestRun.data, c->requestRun.data + c->requestRun.size),
              packet(BootloaderCommand_WriteEeprom, 0x3FF, 1, 1, {0xFF}));
}

// The simulated loudspeaker's own checks.
struct SimTest : ::testing::Test
{
    BootSim sim;
    Bytes fixup;
    void SetUp() override
    {
        std::mt19937 rng(5);
        fixup.resize(0x5B7);
        for (u8& b : fixup) b = (u8)rng();
        boot_sim_init(&sim, BootSimMode_NewBootloader, fixup);
        boot_sim_write_flash(&sim, 0x800, boot_sim_firmware_body(0x01080000, 4000, 9));
    }
    // Sends one request and returns the decoded reply payload (empty: none).
    Bytes ask(BootloaderCommand command, u32 address, u32 length, const Bytes& data = {}, int sysex = 1)
    {
        Bytes wire = packet(command, address, sysex, length, data);
        boot_sim_host_send(&sim, wire.data(), (u32)wire.size());
        boot_sim_advance(&sim, 1.0);
        u8 buffer[2048];
        u32 n = boot_sim_take(&sim, buffer, sizeof(buffer));
        if (!n) return {};
        BootSimPacket p = boot_sim_decode(Bytes(buffer, buffer + n));
        return p.ok ? p.payload : Bytes{0xEE};
    }
    // Sends one control change message and returns the raw answer. These exchanges are plain
    // three-byte MIDI messages, so nothing is decoded.
    Bytes cc(u8 controller, u8 value)
    {
        u8 m[3] = {0xB1, controller, value};
        boot_sim_host_send(&sim, m, 3);
        boot_sim_advance(&sim, 0.1);
        u8 buffer[16];
        u32 n = boot_sim_take(&sim, buffer, sizeof(buffer));
        return Bytes(buffer, buffer + n);
    }
};

// The refused accesses near the end each break one rule: 0x1010 is not on a 64-byte row, 0x1004 is
// not on an 8-byte block, 0xFFF0 plus 32 runs past 0x10000, 0x300000 is in no readable area, and
// two bytes from 0x3FF run past the EEPROM. Each is answered by the single byte 0xFF.
TEST_F(SimTest, CommandsOnFlashAndEeprom)
{
    EXPECT_EQ(ask(BootloaderCommand_ReadVersion, 0, 2), Bytes({0, 2, 0, 1}));
    EXPECT_EQ(ask(BootloaderCommand_ReadVersion, 0, 2, {}, 0), Bytes({0, 2, 0, 1}));
    EXPECT_EQ(ask(BootloaderCommand_EraseProgram, 0x1000, 128), Bytes({3}));
    EXPECT_EQ(sim.flash[0x1000], 0xFF);
    EXPECT_EQ(ask(BootloaderCommand_WriteProgram, 0x1000, 3, {0x12, 0xF0, 0x0E}), Bytes({2}));
    Bytes back = ask(BootloaderCommand_ReadProgram, 0x1000, 9);
    // Three bytes were written but nine are read: the six 0xFF are five bytes of padding and one
    // that is still erased.
    EXPECT_EQ(back, Bytes({1, 9, 0x00, 0x10, 0x00, 0x12, 0xF0, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Writes only clear bits.
    EXPECT_EQ(ask(BootloaderCommand_WriteProgram, 0x1000, 8, Bytes(8, 0xFF)), Bytes({2}));
    EXPECT_EQ(sim.flash[0x1000], 0x12);
    EXPECT_EQ(ask(BootloaderCommand_EraseProgram, 0x200000, 64), Bytes({3}));
    EXPECT_EQ(ask(BootloaderCommand_WriteProgram, 0x200000, 8, Bytes(8, 0x01)), Bytes({2}));
    EXPECT_EQ(sim.config[7], 0x01);
    EXPECT_EQ(ask(BootloaderCommand_WriteEeprom, 0x3FF, 1, {0x5A}), Bytes({5}));
    EXPECT_EQ(ask(BootloaderCommand_ReadEeprom, 0x3FF, 1), Bytes({4, 1, 0xFF, 0x03, 0x00, 0x5A}));
    // Any other access is an error.
    for (Bytes r : {ask(BootloaderCommand_EraseProgram, 0x1010, 64), ask(BootloaderCommand_WriteProgram, 0x1004, 8, Bytes(8, 0)),
                    ask(BootloaderCommand_ReadProgram, 0xFFF0, 32), ask(BootloaderCommand_ReadProgram, 0x300000, 8),
                    ask(BootloaderCommand_ReadEeprom, 0x3FF, 2)})
        EXPECT_EQ(r, Bytes({0xFF}));
    // A bad checksum gets no answer.
    Bytes wire = packet(BootloaderCommand_ReadVersion, 0, 1, 2);
    // The packet ends in 0E 7E 04 F7, so this turns the checksum from 0xFE into 0xFF and leaves
    // the frame whole.
    wire[wire.size() - 3] ^= 1;
    boot_sim_host_send(&sim, wire.data(), (u32)wire.size());
    boot_sim_advance(&sim, 1.0);
    u8 buffer[64];
    EXPECT_EQ(boot_sim_take(&sim, buffer, sizeof(buffer)), 0u);
}

// The last EEPROM byte decides where a reset leads: 0 keeps the device in the bootloader, 0xFF
// starts the firmware. The second half damages the flash in three ways and expects the simulator
// to name the reason at the next power-up.
TEST_F(SimTest, ResetByBootFlagAndBrickCheck)
{
    sim.eeprom[0x3FF] = 0;
    EXPECT_TRUE(ask(BootloaderCommand_Reset, 0x800, 0).empty());
    EXPECT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);
    sim.eeprom[0x3FF] = 0xFF;
    ask(BootloaderCommand_Reset, 0x800, 0);
    EXPECT_EQ(sim.mode, (u32)BootSimMode_Firmware);
    EXPECT_EQ(boot_sim_firmware_version(&sim), 0x01080000u);
    EXPECT_EQ(cc(0x5F, 0), Bytes({0xBF, 0x5F, 0x18}));
    // Upload sets the boot flag to 0 first and answers nothing.
    EXPECT_EQ(cc(Zr5Controller_Upload, Zr5Upload_Entry), Bytes());
    EXPECT_EQ(sim.eeprom[0x3FF], 0);
    EXPECT_EQ(sim.mode, (u32)BootSimMode_NewBootloader);

    struct Case
    {
        const char* name;
        u32 address;
        u8 flag;
        const char* reason;
    };
    // The flag picks the path that notices the damage: with 0 the bootloader is started, with 0xFF
    // the firmware is, and its descriptor is compared.
    for (Case k : {Case{"row 0 erased", 0, 0, "row 0 erased"}, Case{"bootloader changed", 0x400, 0, "new bootloader changed"},
                   Case{"firmware changed", 0x900, 0xFF, "firmware descriptor does not match"}})
    {
        SCOPED_TRACE(k.name);
        // Gives each case an undamaged device. The brick expectation, the damage and the flag have
        // to be set after this call, because it initialises the simulator again.
        SetUp();
        sim.expectBrick = true;
        // The first case erases a whole row of 64 bytes. The others flip a single bit, which must
        // be enough to be noticed.
        if (k.address == 0) memset(sim.flash, 0xFF, 64);
        else sim.flash[k.address] ^= 0x10;
        sim.eeprom[0x3FF] = k.flag;
        boot_sim_power_cycle(&sim);
        EXPECT_EQ(sim.brick, k.reason);
    }
}

// Values above 7 bits are split here: the controller's lowest bit carries bit 7 and the value the
// rest. The EEPROM byte 0xC5 is therefore answered on 0x37 with 0x45, not on 0x36.
TEST_F(SimTest, FirmwareEepromAndOldBootloader)
{
    boot_sim_init(&sim, BootSimMode_Firmware, fixup, true);
    boot_sim_write_flash(&sim, 0x800, boot_sim_firmware_body(0x01050000, 2000, 3));
    sim.eeprom[0] = 0xC5;
    EXPECT_EQ(cc(Zr5Controller_EEUnlock, Zr5EEUnlock_Guard), Bytes());
    EXPECT_EQ(cc(0x33, 0), Bytes());
    EXPECT_EQ(cc(0x36, 0), Bytes({0xBF, 0x37, 0x45}));
    EXPECT_EQ(cc(0x34, 0x01), Bytes({0xBF, 0x34, 0x7E}));
    // No address was sent between the read of byte 0 and this write, so the read has moved the
    // address on by one.
    EXPECT_EQ(sim.eeprom[1], 0x01);
    EXPECT_EQ(cc(Zr5Controller_Upload, Zr5Upload_Entry), Bytes());
    EXPECT_EQ(sim.mode, (u32)BootSimMode_OldBootloader);
    EXPECT_EQ(cc(0x58, 0), Bytes()); // not in transfer mode before the entry request
    EXPECT_EQ(cc(0x57, Zr5LegacyBoot_Entry), Bytes());
    EXPECT_EQ(cc(0x58, 0), Bytes({0xBF, 0x58, 0x00}));
    EXPECT_EQ(cc(0x59, 0), Bytes({0xBF, 0x59, 0x00}));
    // 0x5B with 0x45 means 0xC5, and the answer is its complement 0x3A. The host must confirm that
    // complement before the byte is programmed.
    EXPECT_EQ(cc(0x5B, 0x45), Bytes({0xBF, 0x5B, 0x3A}));
    // The complement 0x3A has bit 7 clear, so confirming it on 0x5D means 0xBA and is refused with
    // 0. The byte is then sent again and confirmed on 0x5C, which answers 1.
    EXPECT_EQ(cc(0x5D, (u8)((0xC5 ^ 0xFF) & 0x7F)), Bytes({0xBF, 0x5D, 0x00})); // 0x3A needs 0x5C
    EXPECT_EQ(cc(0x58, 0), Bytes({0xBF, 0x58, 0x00}));
    EXPECT_EQ(cc(0x5B, 0x45), Bytes({0xBF, 0x5B, 0x3A}));
    EXPECT_EQ(cc(0x5C, 0x3A), Bytes({0xBF, 0x5C, 0x01}));
    EXPECT_EQ(sim.flash[0], 0xC5);
    EXPECT_EQ(sim.flash[1], 0xFF);
    // A power-up with boot flag 0 answers the probes without an entry request.
    boot_sim_power_cycle(&sim);
    EXPECT_EQ(sim.mode, (u32)BootSimMode_OldBootloader);
    EXPECT_EQ(cc(0x58, 0), Bytes({0xBF, 0x58, 0x00}));
}

// The fault numbers count replies since the start of the test, a dropped one included: the first
// is dropped, the third damaged, the fifth delayed and the sixth preceded by a stray message.
// Adding or removing a request here shifts all the later numbers.
TEST_F(SimTest, FaultSwitches)
{
    sim.faults.dropReply = 1;
    EXPECT_TRUE(ask(BootloaderCommand_ReadVersion, 0, 2).empty());
    EXPECT_EQ(ask(BootloaderCommand_ReadVersion, 0, 2), Bytes({0, 2, 0, 1}));
    sim.faults.flipReply = 3;
    sim.faults.flipByte = 8;
    EXPECT_EQ(ask(BootloaderCommand_ReadVersion, 0, 2), Bytes({0xEE}));
    // Counted separately, by read-backs. The changed reply still decodes with a valid checksum, so
    // only comparing the data reveals it.
    sim.faults.changeReadback = 1;
    Bytes changed = ask(BootloaderCommand_ReadProgram, 0x800, 8);
    ASSERT_EQ(changed.size(), 13u);
    EXPECT_NE(Bytes(changed.begin() + 5, changed.end()), Bytes(sim.flash + 0x800, sim.flash + 0x808));
    sim.faults.delayReply = 5;
    sim.faults.delaySeconds = 3.0;
    // One second has passed inside ask, less than the delay of 3.0, so the reply shows up after
    // the further three seconds.
    EXPECT_TRUE(ask(BootloaderCommand_ReadVersion, 0, 2).empty());
    boot_sim_advance(&sim, 3.0);
    u8 buffer[64];
    EXPECT_GT(boot_sim_take(&sim, buffer, sizeof(buffer)), 0u);
    sim.faults.strayBeforeReply = 6;
    Bytes wire = packet(BootloaderCommand_ReadVersion, 0, 1, 2);
    boot_sim_host_send(&sim, wire.data(), (u32)wire.size());
    boot_sim_advance(&sim, 1.0);
    // One take returns one message: first the three stray bytes, then, with the second call, the
    // reply itself.
    EXPECT_EQ(boot_sim_take(&sim, buffer, sizeof(buffer)), 3u);
    EXPECT_EQ(buffer[0], 0xB0);
    EXPECT_GT(boot_sim_take(&sim, buffer, sizeof(buffer)), 3u);
    // A stuck bit stays set.
    sim.faults.stuckAddress = 0x1000;
    sim.faults.stuckMask = 0x04;
    ask(BootloaderCommand_EraseProgram, 0x1000, 64);
    ask(BootloaderCommand_WriteProgram, 0x1000, 8, Bytes(8, 0x00));
    // The write asked for all zeros, so what remains is just the stuck bit.
    EXPECT_EQ(sim.flash[0x1000], 0x04);
    // A reset after the k-th chunk (boot flag 0: back into the bootloader).
    sim.eeprom[0x3FF] = 0;
    // Counted from the writes done so far, so the very next program write triggers the reset
    // whatever ran before.
    sim.faults.resetAfterChunk = sim.programWrites + 1;
    u32 resets = sim.resets;
    ask(BootloaderCommand_WriteProgram, 0x1008, 8, Bytes(8, 0x00));
    EXPECT_EQ(sim.resets, resets + 1);
    // Silence.
    sim.faults.silent = true;
    EXPECT_TRUE(ask(BootloaderCommand_ReadVersion, 0, 2).empty());
}

// The reply must be there only once its last byte has had time to arrive. The request is 16 bytes
// and the reply 12, so 28 / 3125 is about 0.009 s, and erasing 640 / 64 = 10 rows adds 0.1 s. One
// millisecond before that nothing may be available, one after it the whole reply.
TEST_F(SimTest, TimingAtTheByteRateAndEraseTime)
{
    sim.bytesPerSecond = 3125;
    sim.eraseSecondsPerRow = 0.01;
    Bytes wire = packet(BootloaderCommand_EraseProgram, 0x1000, 1, 640);
    boot_sim_host_send(&sim, wire.data(), (u32)wire.size());
    Bytes reply = boot_sim_encode({3}, 1);
    f64 expected = (wire.size() + reply.size()) / 3125.0 + 0.1;
    boot_sim_advance(&sim, expected - 0.001);
    u8 buffer[64];
    EXPECT_EQ(boot_sim_take(&sim, buffer, sizeof(buffer)), 0u);
    boot_sim_advance(&sim, 0.002);
    EXPECT_EQ(boot_sim_take(&sim, buffer, sizeof(buffer)), (u32)reply.size());
    // Late entry: silent until the bootloader listens.
    boot_sim_init(&sim, BootSimMode_Firmware, fixup);
    boot_sim_write_flash(&sim, 0x800, boot_sim_firmware_body(0x01080000, 4000, 9));
    // Set after the new initialisation. The device is silent at 0.1 + 1.0 = 1.1 s, and after
    // another second, at 2.1 s, the entry delay of 2.0 has passed and it answers.
    sim.faults.enterLate = 2.0;
    u8 upload[3] = {0xB1, Zr5Controller_Upload, Zr5Upload_Entry};
    boot_sim_host_send(&sim, upload, 3);
    boot_sim_advance(&sim, 0.1);
    EXPECT_TRUE(ask(BootloaderCommand_ReadVersion, 0, 2).empty());
    boot_sim_advance(&sim, 1.0);
    EXPECT_EQ(ask(BootloaderCommand_ReadVersion, 0, 2), Bytes({0, 2, 0, 1}));
}
} // namespace
