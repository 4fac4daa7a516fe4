// orvik_bootload.h: one programming run with the loudspeaker's bootloader:
// version, erase, write and read back every chunk, the boot flag, reset.
//
// Contract: main thread only; at most one exchange per frame, never blocks.
// The record lives in the update's arena; its image points into an image
// the update owns. Every line goes to the context's group ("Bootloader").
#pragma once

#include "orvik_boottalk.h"
#include "orvik_intelhex.h"
#include "orvik_types.h"

struct UpdateState;

enum BootloaderState : u32
{
    BootloaderState_RequestVersion = 1,
    BootloaderState_AwaitVersion = 2,
    BootloaderState_Erase = 3,
    BootloaderState_Write = 4,
    BootloaderState_Verify = 5,
    BootloaderState_WriteBootFlag = 6,
    BootloaderState_ReadBootFlag = 7,
    BootloaderState_Reset = 8,
    BootloaderState_Done = 9,
    BootloaderState_Failed = 10,
};

#define BOOTLOADER_CHUNK_SIZE 248u
#define BOOTLOADER_ERASE_PIECE 0x3FC0u
#define BOOTLOADER_ERASE_PIECE_LAST_START 0xC040u
#define BOOTLOADER_PROGRAM_START 0x800u
#define BOOTLOADER_PROGRAM_END 0x10000u
#define BOOTLOADER_CONFIG_ADDRESS 0x200000u
#define BOOTLOADER_WRITABLE_END 0x300000u
#define BOOTLOADER_BOOT_FLAG_ADDRESS 0x3FFu
#define BOOTLOADER_BOOT_FLAG_RUN 0xFFu
#define BOOTLOADER_RESET_ADDRESS 0x800u
// Consecutive time-outs or unfitting replies in one step before giving up.
#define BOOTLOADER_RETRY_CAP 10u

struct Bootloader
{
    u32 state; // BootloaderState
    BootloaderContext context;
    HexFile image;
    u32 blockIndex;
    u32 blockOffset;
    u32 eraseAddress;
    u32 timeoutCount;
    u32 invalidReplyCount;
    // Failures in a row in the current step of the machine (version, one
    // erase piece, one chunk with its read-back, the boot flag); 0 = no cap.
    u32 retryCount;
    u32 retryCap;
    // Replies that fitted their request (the flow's sign that the
    // loudspeaker answers right), and where the machine gave up: the erase
    // piece or the chunk.
    u32 answerCount;
    u32 failedKnown;
    u32 failedAddress;
    // The failures of the current run of tries: those the loudspeaker
    // answered (anything but a time-out), and the read-backs that came from
    // the right address with other bytes. Kept as they were at a give-up.
    u32 runAnswered;
    u32 runReadBackWrong;
    // The bootloader's version as it answered (major << 8 | minor, bit 16
    // set once read).
    u32 versionRead;
};

#define BOOTLOADER_CONFIG_SIZE 64u

// 1 when a block of the image lies, wholly or in part, where the bootloader
// cannot write: outside the program flash (0 to 0xFFFF) and the
// configuration row (64 bytes at 0x200000), and below 0x300000, from where
// an image is never written. *address gets the first such address.
u32 bootloader_image_outside_flash(HexFile image, u32* address);

// 1 when the ready reply in the context fits `expected` with dataLength
// data bytes (0: the command byte alone).
u32 bootloader_check_reply(Bootloader* bootloader, BootloaderCommand expected, u32 dataLength);

// Sets the machine up for an image: block index and offset 0, both runs
// emptied, the given state and SysEx mode.
void bootloader_start(Bootloader* bootloader, HexFile image, BootloaderState state, u32 sysexMode);
// One frame of the machine; `standard` leaves the bootloader's own area
// below 0x800 alone.
void bootloader_machine_frame(Bootloader* bootloader, f32 dt, u32 standard);

void standard_write_firmware(UpdateState* update, f32 dt);
