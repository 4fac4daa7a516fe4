// linux_orvik.cpp: memory blocks on the global list and the doubly mapped
// circular buffer.
#include "linux_memory.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "linux_font_data.h"
#include "linux_log.h"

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

// One mapping of /proc/self/smaps, as far as its lines were read.
struct LinuxSmapsEntry
{
    umm start, end;
    u64 residentKb, anonymousKb;
    u64 device, inode;
    bool readOnly;
};

// The file whose mappings a pass looks at: found by a part of its path in
// the first pass, by its device and inode in the second.
struct LinuxSmapsPass
{
    const char* name;    // the first pass: the part of the path looked for
    bool found;
    u64 device, inode;   // the file found
    char path[4096];
    u64 dropped;         // the second pass: the kB dropped
};

static u64 linux_drop_entry(const LinuxSmapsEntry& e)
{
    // A page of a private file mapping that was never written is the file's
    // own: dropped, it is read again from the page cache when touched. A
    // mapping with written (anonymous) pages keeps everything.
    if (!e.readOnly || e.anonymousKb != 0 || e.residentKb == 0 || e.end <= e.start) return 0;
    return madvise((void*)e.start, e.end - e.start, MADV_DONTNEED) == 0 ? e.residentKb : 0;
}

static umm linux_parse_hex(const char** at)
{
    umm value = 0;
    for (;; ++*at)
    {
        char c = **at;
        if (c >= '0' && c <= '9') value = value * 16 + (umm)(c - '0');
        else if (c >= 'a' && c <= 'f') value = value * 16 + (umm)(c - 'a' + 10);
        else return value;
    }
}

static u64 linux_parse_kb(const char* at)
{
    while (*at == ' ') ++at;
    u64 value = 0;
    while (*at >= '0' && *at <= '9') value = value * 10 + (u64)(*at++ - '0');
    return value;
}

// The entry ended: in the second pass, a mapping of the file found is
// dropped.
static void linux_smaps_entry_done(const LinuxSmapsEntry& e, LinuxSmapsPass* pass)
{
    if (!pass->name && e.inode && e.device == pass->device && e.inode == pass->inode)
        pass->dropped += linux_drop_entry(e);
}

// One line of smaps: a mapping's head ("start-end perms offset major:minor
// inode path") starts a new entry, its fields fill it.
static void linux_smaps_line(const char* line, LinuxSmapsPass* pass, LinuxSmapsEntry* e)
{
    const char* at = line;
    umm start = linux_parse_hex(&at);
    if (*at == '-' && at != line)
    {
        linux_smaps_entry_done(*e, pass);
        ++at;
        *e = {};
        e->start = start;
        e->end = linux_parse_hex(&at);
        // "r-xp" or "r--p": no write permission.
        e->readOnly = at[0] == ' ' && at[1] == 'r' && at[2] != 'w';
        at = strchr(at + 1, ' '); // the offset
        if (!at) return;
        at = strchr(at + 1, ' '); // the device
        if (!at) return;
        ++at;
        umm major = linux_parse_hex(&at);
        if (*at++ != ':') return;
        umm minor = linux_parse_hex(&at);
        e->device = makedev((unsigned)major, (unsigned)minor);
        while (*at == ' ') ++at;
        e->inode = linux_parse_kb(at);
        const char* path = strchr(at, '/');
        if (pass->name && !pass->found && e->inode && path && strstr(path, pass->name))
        {
            pass->found = true;
            pass->device = e->device;
            pass->inode = e->inode;
            snprintf(pass->path, sizeof(pass->path), "%s", path);
        }
    }
    else if (strncmp(line, "Rss:", 4) == 0) e->residentKb = linux_parse_kb(line + 4);
    else if (strncmp(line, "Anonymous:", 10) == 0) e->anonymousKb = linux_parse_kb(line + 10);
}

static void linux_smaps_pass(LinuxSmapsPass* pass)
{
    int fd = open("/proc/self/smaps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    static char buffer[16384];
    static char line[4096];
    u32 lineLength = 0;
    LinuxSmapsEntry entry = {};
    for (;;)
    {
        ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i)
        {
            if (buffer[i] != '\n')
            {
                // A longer line (a very long path) is cut; its head is kept.
                if (lineLength + 1 < sizeof(line)) line[lineLength++] = buffer[i];
                continue;
            }
            line[lineLength] = 0;
            linux_smaps_line(line, pass, &entry);
            lineLength = 0;
        }
    }
    close(fd);
    linux_smaps_entry_done(entry, pass);
}

// Other threads map and unmap memory meanwhile (the driver, the C library's
// allocator): a range read from smaps is dropped only where it cannot have
// become another mapping since. That holds for the executable's own file,
// mapped for the whole run, and for a library held loaded by a reference
// of its own taken here before the ranges are read, which nothing can
// unmap until it is let go; any other file's pages are kept.
u64 linux_drop_file_pages(const char* name)
{
    static LinuxSmapsPass pass;
    pass = {};
    pass.name = name;
    linux_smaps_pass(&pass);
    if (!pass.found) return 0;
    struct stat exe;
    void* library = nullptr;
    bool own = stat("/proc/self/exe", &exe) == 0 && exe.st_dev == pass.device && exe.st_ino == pass.inode;
    if (!own)
    {
        library = dlopen(pass.path, RTLD_LAZY | RTLD_NOLOAD);
        struct stat held;
        // The library loaded under that name must be the file found.
        if (!library || stat(pass.path, &held) != 0 || held.st_dev != pass.device || held.st_ino != pass.inode)
        {
            if (library) dlclose(library);
            return 0;
        }
    }
    pass.name = nullptr;
    linux_smaps_pass(&pass);
    if (library) dlclose(library);
    return pass.dropped;
}

void linux_settle_memory()
{
    malloc_trim(0);
    // The software renderer's shader compiler runs only while a program or
    // a variant of it is built, which start-up's first frames did: its
    // code and constants need not stay resident meanwhile.
    linux_drop_file_pages("/libLLVM");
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
