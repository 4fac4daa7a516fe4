// firmware_util.cpp: the update state's resets, the package importer and
// the reading of the resource packages on the first frame.
#include "firmware_util.h"

#include "app.h"
#include "orvik_log.h"
#include "orvik_midi.h"
#include "orvik_strings.h"

void update_clear_step_state(UpdateState* update)
{
    update->step = 0;
    update->address = 0;
    update->index = 0;
    update->checksum = 0;
    update->expectedReply = 0;
    update->awaitingReply = 0;
    update->failureCount = 0;
    update->replyWait = 0.0f;
}

void update_reset(UpdateState* update)
{
    update->kind = UpdateKind_Standard;
    update_clear_step_state(update);
    free_arena(&update->arena);
    update->arena.tempCount = 0;
}

u32 write_func(u32 count, void* bytes, void* user)
{
    UpdateMidiPair* pair = (UpdateMidiPair*)user;
    u32 sent = pair->output && gPlatform.midiSend ? gPlatform.midiSend(pair->output, count, bytes) : 0;
    if (!sent) OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "%u bytes failed to send", count);
    return sent;
}

u32 read_func(u32 count, void* buffer, void* user)
{
    UpdateMidiPair* pair = (UpdateMidiPair*)user;
    if (!pair->input) return 0;
    u32 length = orvik_midi_read_message(pair->input, count, buffer);
    return length > count ? 0 : length;
}

u32 update_null_log_group() { return get_or_create_log_group(gLogger, OA_STR("null"), OA_LogLevel_Silent, 0); }

void update_restart_stage(UpdateState* update)
{
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Restarted update stage %u!", update->stage);
    update_clear_step_state(update);
}

void bootloader_handle_frame_with_boot(Bootloader* bootloader, f32 dt) { bootloader_machine_frame(bootloader, dt, 0); }

void bootloader_request_erase(Bootloader* bootloader, u32 address, u32 length)
{
    bootloader_make_request(&bootloader->context, BootloaderCommand_EraseProgram, address, length, nullptr);
}

void bootloader_handle_erase_frame(UpdateState* update, f32 dt, BootloaderState next)
{
    Bootloader* b = update->bootloader;
    BootloaderContext* c = &b->context;
    BootloaderFrameResult r = bootloader_handle_frame(c, dt);
    switch (r)
    {
    case BootloaderFrameResult_WriteTimeout:
    case BootloaderFrameResult_ReadTimeout:
        OA_LOG(c->logGroup, OA_LogLevel_Error, "Read/write timeout, resending erase request");
        ++b->timeoutCount;
        b->state = BootloaderState_Done;
        --update->step;
        break;
    case BootloaderFrameResult_InvalidReply:
        OA_LOG(c->logGroup, OA_LogLevel_Error, "Received invalid reply, resending erase request");
        ++b->invalidReplyCount;
        b->state = BootloaderState_Done;
        --update->step;
        break;
    case BootloaderFrameResult_ReplyReady:
        if (bootloader_check_reply(b, BootloaderCommand_EraseProgram, 0))
        {
            b->state = next;
            ++update->step;
        }
        else
        {
            ++b->invalidReplyCount;
            b->state = BootloaderState_Done;
            --update->step;
        }
        c->replyRun.size = 0;
        break;
    default: break;
    }
}

u32 load_legacy_firmware(UpdateState* update, OA_Buffer fixup, OA_Buffer firmware)
{
    u32 nullGroup = update_null_log_group();
    update->fixupBlock = {};
    update->legacyProgram = {};
    update->firmware = {};
    if (fixup.size)
    {
        HexFile image = hex_parse_file(&update->arena, OA_String{(u32)fixup.size, fixup.data}, nullGroup);
        for (u32 i = 0; i < image.count; ++i)
        {
            if (image.blocks[i].address == 0 && image.blocks[i].size)
            {
                update->fixupBlock = image.blocks[i];
                break;
            }
        }
    }
    if (firmware.size)
    {
        update->firmware = hex_parse_file(&update->arena, OA_String{(u32)firmware.size, firmware.data}, nullGroup);
        for (u32 i = 0; i < update->firmware.count; ++i)
        {
            HexBlock* block = &update->firmware.blocks[i];
            if (block->address != 0 || block->size < 64) continue;
            // A copy of its own: cutting it to row 0 leaves the firmware whole.
            HexBlock* row = allocate_struct_(&update->arena, HexBlock, align_alloc_info(alignof(HexBlock)));
            u8* bytes = (u8*)allocate_copy_(&update->arena, 64, block->data);
            if (row && bytes)
            {
                *row = {0, 64, bytes};
                update->legacyProgram = {1, row};
            }
            break;
        }
    }
    return update->fixupBlock.size && (u64)update->fixupBlock.address + update->fixupBlock.size < BOOTLOADER_PROGRAM_START &&
           update->firmware.count && update->legacyProgram.count && update->legacyProgram.blocks[0].size >= 64;
}

// readEntireFile, after refusing files no package can be as large as.
static PlatformFileStatus fw_read_package_file(OA_MemoryArena* arena, OA_String path, OA_Buffer* out)
{
    if (gPlatform.getFileSize && gPlatform.getFileSize(path) > FW_PACKAGE_MAX_FILE_SIZE)
        return PlatformFileStatus_CannotOpenForReading;
    *out = {};
    return gPlatform.readEntireFile(arena, path, out);
}

u32 import_fw_update(OA_String path, FwUpdate* out, OA_MemoryArena* dest, OA_MemoryArena* temp)
{
    OA_Buffer file = {};
    if (fw_read_package_file(temp, path, &file) != PlatformFileStatus_Ok)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Could not open firmware package! %S", path);
        return 0;
    }
    if (!file.size)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Firmware package is empty! %S", path);
        return 0;
    }
    FwUpdate unpacked = fw_unpack(temp, file, OA_ProductId_Zr5);
    if (!unpacked.data.size)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Could not unpack firmware package! %S", path);
        return 0;
    }
    if (unpacked.version.major == 0)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Firmware package has unsupported version! %V",
               unpacked.version);
        return 0;
    }
    out->version = unpacked.version;
    out->data = {};
    void* copy = allocate_copy_(dest, unpacked.data.size, unpacked.data.data, no_clear_alloc_info());
    if (copy)
    {
        out->data.size = unpacked.data.size;
        out->data.data = (u8*)copy;
    }
    return 1;
}

u32 load_firmware_resource_packages(UpdateState* update, OA_Buffer* fixup, FwUpdate* builtIn,
                                    OA_MemoryArena* permanent, OA_MemoryArena* transient)
{
    update->logGroup = get_or_create_log_group(gLogger, OA_STR("FW-Update"), OA_LogLevel_Debug, gLogger->defaultFlags);
    update_reset(update);

    OA_String fixupPath = allocate_stringf_(transient, "%S%S%S", gPlatform.resourcesPath, gPlatform.pathSeparator,
                                            OA_STR("zr5-bootloader-fixup.dat"));
    OA_String builtInPath = allocate_stringf_(transient, "%S%S%S", gPlatform.resourcesPath,
                                              gPlatform.pathSeparator, OA_STR("zr5-firmware-built-in.dat"));

    OA_Buffer file = {};
    u32 fixupOk = 0;
    if (fw_read_package_file(transient, fixupPath, &file) != PlatformFileStatus_Ok)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Could not open bootloader fixup! %S", fixupPath);
    }
    else if (!file.size)
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Bootloader fixup is empty! %S", fixupPath);
    }
    else
    {
        FwUpdate unpacked = fw_unpack(transient, file, OA_ProductId_Zr5);
        void* copy = unpacked.data.size ? allocate_copy_(permanent, unpacked.data.size, unpacked.data.data) : nullptr;
        if (copy)
        {
            fixup->size = unpacked.data.size;
            fixup->data = (u8*)copy;
            fixupOk = 1;
        }
        else
        {
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Could not unpack bootloader fixup! %S", fixupPath);
        }
    }
    if (!fixupOk)
    {
        gPlatform.errorMessage(PlatformErrorType_Fatal, (char*)"Error while loading bootloader fixup!");
        return 0;
    }
    if (!import_fw_update(builtInPath, builtIn, permanent, transient))
    {
        gPlatform.errorMessage(PlatformErrorType_Fatal, (char*)"Error while loading built-in firmware!");
        return 0;
    }
    return 1;
}

u32 load_firmware_resources(AppState* app)
{
    return load_firmware_resource_packages(&app->update, &app->bootloaderFixup, &app->builtInFirmware,
                                           &app->permanentArena, &app->transientArena);
}
