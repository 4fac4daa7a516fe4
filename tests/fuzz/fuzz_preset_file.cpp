// libFuzzer target for the whole preset file loader: any file, read through
// the platform's own file services, goes through the header check and the
// dispatch to version 3, the migrations of versions 1 and 2, or the legacy
// XML reader; a loaded preset is a valid one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "app.h"
#include "linux_files.h"
#include "linux_orvik.h"
#include "zr5_preset_file.h"

static char gFuzzPath[64];
static void fuzz_remove_file() { unlink(gFuzzPath); }
static void unlink_at_exit(const char* path)
{
    snprintf(gFuzzPath, sizeof(gFuzzPath), "%s", path);
    atexit(fuzz_remove_file);
}

// The input as a file: one file of the run's own, rewritten for every input
// (a file by name, as the loader opens it).
static OA_String fuzz_file_path(const uint8_t* data, size_t size)
{
    static int fd = -1;
    static char path[64];
    if (fd < 0)
    {
        snprintf(path, sizeof(path), "/tmp/%s_XXXXXX", "zr5_fuzz_preset");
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OA_String path = fuzz_file_path(data, size);
    static OA_MemoryArena arena = {};
    // A block that outlives the loader's temporary scope, so each input does
    // not map and unmap one.
    static void* kept = allocate_size_(&arena, 1);
    (void)kept;
    PresetDataV3 preset;
    memset(&preset, 0, sizeof(preset));
    default_preset_data(&preset);
    // The loader fixes what it loaded: nothing is left to fix.
    if (load_preset_file(&preset, path, &arena) && validate_and_fix_preset(&preset) != 1) abort();
    return 0;
}
