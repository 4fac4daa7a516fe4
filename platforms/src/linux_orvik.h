// linux_orvik.h: the Linux platform layer's own state and services.
//
// Contract: memory blocks may be mapped and released from any thread (the
// block list is under a ticket lock held only for link updates). Failures
// are logged into "SYSTEM" and reported through the returned record.
#pragma once

#include "orvik_log.h"
#include "orvik_memory.h"
#include "orvik_platform.h"

// [SECTION] Memory blocks
struct LinuxMemory
{
    u64 ticketNext;
    u64 ticketServing;
    PlatformMemoryListNode sentinel;
};
extern LinuxMemory gLinuxMemory;

// Links the list's sentinel to itself; start-up calls it before any block.
void linux_memory_init();
PlatformMemoryBlock* linux_memory_allocate(u64 size, u32 flags);
void linux_memory_deallocate(PlatformMemoryBlock* block);

// [SECTION] Circular buffers
void linux_circular_buffer_allocate(CircularBuffer* buffer, u64 size);
void linux_circular_buffer_deallocate(CircularBuffer* buffer);

// [SECTION] Log groups of the platform layer
extern u32 gSystemLog;
extern u32 gFileLog;
