// linux_memory.h: memory blocks on the global list, the doubly mapped
// circular buffer and the giving back of what the heap and the mappings no
// longer need (defined in linux_orvik.cpp).
//
// Contract: memory blocks may be mapped and released from any thread (the
// block list is under a ticket lock held only for link updates). Failures
// are logged into "SYSTEM" and reported through the returned record.
#pragma once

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

// Heap pages the libraries freed (the OpenGL driver frees most of what
// compiling its shaders took) stay with the process until they are given
// back: the loop does so once the frames have settled, after a second
// without a drawn frame, once per settling.
struct LinuxHeapSettle
{
    f32 quietSeconds; // since the last drawn frame
    u32 due;          // 1 while a drawn frame waits for its settling
};
#define LINUX_HEAP_SETTLE_SECONDS 1.0f
// One frame of the loop: true when the heap is to be given back now.
bool linux_heap_settle_step(LinuxHeapSettle* settle, bool drawn, f32 dt);
// What start-up and drawing left behind goes back to the system: the heap's
// freed pages, the resident pages of the embedded font (read only when
// the fonts are loaded; a later load reads them in again from the
// executable) and those of the software renderer's shader compiler.
void linux_settle_memory();
// Drops the resident pages of the read-only mappings of the first file
// whose path holds `name` and none of whose pages were written (code,
// constants): they are read in again, from the page cache, when touched.
// Only the executable's and a loaded library's (held loaded meanwhile), so
// no range can have been mapped anew by another thread. The kB dropped.
u64 linux_drop_file_pages(const char* name);

// [SECTION] Circular buffers
void linux_circular_buffer_allocate(CircularBuffer* buffer, u64 size);
void linux_circular_buffer_deallocate(CircularBuffer* buffer);
