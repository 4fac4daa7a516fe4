// For fuzz targets of loaders that open a file by name: the input is written
// to one temporary file of the run's own, rewritten for every input, and read
// back through the platform's own file services.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "app.h"
#include "linux_files.h"
#include "linux_memory.h"
#include "linux_orvik.h"

static char gFuzzPath[64];
static void fuzz_remove_file() { unlink(gFuzzPath); }
static void unlink_at_exit(const char* path)
{
    snprintf(gFuzzPath, sizeof(gFuzzPath), "%s", path);
    atexit(fuzz_remove_file);
}

// The input as a file named /tmp/<prefix>_XXXXXX; the first call also sets up
// the memory and the file services the loader reads it with.
static OA_String fuzz_file_path(const char* prefix, const uint8_t* data, size_t size)
{
    static int fd = -1;
    static char path[64];
    if (fd < 0)
    {
        snprintf(path, sizeof(path), "/tmp/%s_XXXXXX", prefix);
        fd = mkstemp(path);
        if (fd < 0) abort();
        unlink_at_exit(path);
        linux_memory_init();
        gBlockAllocator.allocate = linux_memory_allocate;
        gBlockAllocator.deallocate = linux_memory_deallocate;
        gPlatform.openFile = linux_open_file;
        gPlatform.closeFile = linux_close_file;
        gPlatform.readFromFile = linux_read_from_file;
    }
    if (ftruncate(fd, 0) != 0 || (size && pwrite(fd, data, size, 0) != (ssize_t)size)) abort();
    return OA_String{(u32)strlen(path), (u8*)path};
}
