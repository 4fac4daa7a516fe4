// zr5_file_read.cpp: the shared whole-file read of the record files.
#include "zr5_file_read.h"

#include "app.h"
#include "orvik_log.h"

// Each failure logs one text and falls through with result 0. *out is written only after a
// complete read, so on 0 the caller's buffer is unchanged.
u32 zr5_read_record_file(OA_String path, u32 owner, OA_MemoryArena* arena, OA_Buffer* out,
                         const Zr5FileReadTexts* texts)
{
    u32 mode = owner == ZR5_READ_OWN_ONLY ? PlatformFileMode_Read | PlatformFileMode_Own : PlatformFileMode_Read;
    PlatformFile file = gPlatform.openFile(path, mode);
    u32 result = 0;
    if (file.status == PlatformFileStatus_OtherUsersFile)
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error,
               texts->otherUsers ? texts->otherUsers : "%S belongs to another user: it is not loaded", path);
    else if (file.status != PlatformFileStatus_Ok || file.size == 0)
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, texts->notFound);
    else if (file.size > ZR5_RECORD_FILE_MAX_SIZE)
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, texts->tooLarge, file.size);
    else
    {
        // The size checks come first, so at most ZR5_RECORD_FILE_MAX_SIZE bytes are asked of the
        // arena. Leaving them uncleared is fine because a short read never reaches *out.
        u8* data = (u8*)allocate_size_(arena, file.size, no_clear_alloc_info());
        if (!data) OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, texts->noMemory);
        else
        {
            u64 read = gPlatform.readFromFile(&file, file.size, data);
            if (read != file.size)
                OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, texts->notWholeRead, read, file.size);
            else
            {
                *out = OA_Buffer{file.size, data};
                result = 1;
            }
        }
    }
    // Every branch meets here, so an early return added above would skip the close.
    gPlatform.closeFile(&file);
    return result;
}

u32 zr5_file_magic(OA_Buffer file)
{
    u32 magic = 0;
    // Shifting byte by byte keeps the result independent of the host's byte order: 34 12 alone
    // gives 0x1234, an empty file 0.
    for (u32 i = 0; i < 4 && i < file.size; ++i) magic |= (u32)file.data[i] << (8 * i);
    return magic;
}
