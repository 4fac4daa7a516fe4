// direct_files.h: the platform's own file functions in place of a harness's,
// whose records may be gone, for tests that read and write the program's
// files directly; the services table is put back when it goes.
#pragma once

#include "linux_files.h"
#include "app.h"

struct DirectFiles
{
    PlatformApi saved = gPlatform;
    DirectFiles()
    {
        gPlatform.openFile = linux_open_file;
        gPlatform.closeFile = linux_close_file;
        gPlatform.readFromFile = linux_read_from_file;
        gPlatform.getFileSize = linux_get_file_size;
        gPlatform.replaceEntireFile = linux_replace_entire_file;
        gPlatform.replaceOwnFile = linux_replace_own_file;
    }
    ~DirectFiles() { gPlatform = saved; }
};
