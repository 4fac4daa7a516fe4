// linux_orvik.cpp: memory blocks on the global list and the doubly mapped
// circular buffer.
#include "linux_orvik.h"

#include <errno.h>
#include <malloc.h>
#include <sched.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "linux_font_data.h"

LinuxMemory gLinuxMemory;
u32 gSystemLog;
u32 gFileLog;

// [SECTION] Ticket lock
// Turns are served in order, so a waiter whose turn it is but who has lost
// the processor holds up every waiter behind it: past a short spin the
// waiters give the processor away, or with more threads than cores each
// turn would wait out a whole time slice.
static void linux_ticket_lock(LinuxMemory* memory)
{
    u64 ticket = __atomic_fetch_add(&memory->ticketNext, 1, __ATOMIC_ACQ_REL);
    for (u32 spins = 0; __atomic_load_n(&memory->ticketServing, __ATOMIC_ACQUIRE) != ticket; ++spins)
    {
        if (spins < 64) __builtin_ia32_pause();
        else sched_yield();
    }
}

static void linux_ticket_unlock(LinuxMemory* memory)
{
    __atomic_fetch_add(&memory->ticketServing, 1, __ATOMIC_RELEASE);
}

// [SECTION] Memory blocks
void linux_memory_init()
{
    gLinuxMemory.ticketNext = 0;
    gLinuxMemory.ticketServing = 0;
    gLinuxMemory.sentinel.next = &gLinuxMemory.sentinel;
    gLinuxMemory.sentinel.prev = &gLinuxMemory.sentinel;
}

bool linux_heap_settle_step(LinuxHeapSettle* settle, bool drawn, f32 dt)
{
    if (drawn)
    {
        settle->quietSeconds = 0.0f;
        settle->due = 1;
        return false;
    }
    if (!settle->due) return false;
    if (dt > 0.0f) settle->quietSeconds += dt;
    if (!(settle->quietSeconds >= LINUX_HEAP_SETTLE_SECONDS)) return false;
    settle->due = 0;
    return true;
}

void linux_settle_memory()
{
    malloc_trim(0);
    const umm page = (umm)sysconf(_SC_PAGESIZE);
    umm first = ((umm)gInterfaceFontBlob + page - 1) & ~(page - 1);
    umm end = ((umm)gInterfaceFontBlob + gInterfaceFontBlobSize) & ~(page - 1);
    if (end > first) madvise((void*)first, end - first, MADV_DONTNEED);
}

PlatformMemoryBlock* linux_memory_allocate(u64 size, u32 flags)
{
    (void)flags;
    if (size > U64_MAX - sizeof(PlatformMemoryBlock)) return nullptr;
    void* mapping = mmap(nullptr, size + sizeof(PlatformMemoryBlock), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Error, "Couldn't map a memory block of %lu bytes: %s", size,
               strerror(errno));
        return nullptr;
    }
    PlatformMemoryBlock* block = (PlatformMemoryBlock*)mapping;
    block->size = size;
    block->base = (u8*)mapping + sizeof(PlatformMemoryBlock);

    linux_ticket_lock(&gLinuxMemory);
    PlatformMemoryListNode* sentinel = &gLinuxMemory.sentinel;
    if (!sentinel->next)
    {
        sentinel->next = sentinel;
        sentinel->prev = sentinel;
    }
    block->listNode.next = sentinel;
    block->listNode.prev = sentinel->prev;
    sentinel->prev->next = &block->listNode;
    sentinel->prev = &block->listNode;
    linux_ticket_unlock(&gLinuxMemory);
    return block;
}

void linux_memory_deallocate(PlatformMemoryBlock* block)
{
    if (!block) return;
    u64 size = block->size;
    linux_ticket_lock(&gLinuxMemory);
    block->listNode.prev->next = block->listNode.next;
    block->listNode.next->prev = block->listNode.prev;
    linux_ticket_unlock(&gLinuxMemory);
    munmap(block, size + sizeof(PlatformMemoryBlock));
}

// [SECTION] Circular buffers
void linux_circular_buffer_allocate(CircularBuffer* buffer, u64 size)
{
    memset(buffer, 0, sizeof(*buffer));
    if (size == 0 || (size & 0xFFFF) || (size & (size - 1)))
    {
        OA_LOG(gSystemLog, OA_LogLevel_Error,
               "The size of the circular buffer must be a multiple of 64kB and power of 2.");
        return;
    }
    int fd = memfd_create("/circbuf", MFD_CLOEXEC);
    if (fd < 0)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Error, "Couldn't make a temp path: %s", strerror(errno));
        return;
    }
    if (ftruncate(fd, (off_t)size) != 0)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Error, "Couldn't truncate the temp file to the appropiate byte size: %s",
               strerror(errno));
    }
    else
    {
        void* reservation = mmap(nullptr, size * 2, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (reservation == MAP_FAILED)
        {
            OA_LOG(gSystemLog, OA_LogLevel_Error, "Couldn't map the amount of memory needed.");
        }
        else
        {
            u8* base = (u8*)reservation;
            const char* failure = nullptr;
            void* first = mmap(base, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
            if (first != base) failure = "Couldn't map the first part of the circular buffer.";
            else
            {
                void* second = mmap(base + size, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0);
                if (second != base + size) failure = "Couldn't map the second part of the circular buffer.";
            }
            if (failure)
            {
                if (munmap(base, size * 2) != 0)
                {
                    OA_LOG(gSystemLog, OA_LogLevel_Error, "Error unmapping the circular buffer: %s.", strerror(errno));
                    buffer->base = base;
                }
                OA_LOG(gSystemLog, OA_LogLevel_Error, "%s", failure);
            }
            else
            {
                buffer->base = base;
                buffer->mask = size - 1;
            }
        }
    }
    if (close(fd) != 0)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Error, "Error happened while closing the temp file: %s", strerror(errno));
    }
}

void linux_circular_buffer_deallocate(CircularBuffer* buffer)
{
    if (buffer->base)
    {
        if (munmap(buffer->base, buffer->mask * 2 + 2) == 0)
        {
            buffer->base = nullptr;
            buffer->mask = 0;
        }
        else
        {
            OA_LOG(gSystemLog, OA_LogLevel_Error, "Error unmapping the circular buffer: %s.", strerror(errno));
        }
    }
    buffer->readIndex = 0;
    buffer->writeIndex = 0;
}
