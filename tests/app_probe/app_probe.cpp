// app_probe.cpp: a stand-in application for the window tests. Loaded in
// place of the real application (found first through LD_LIBRARY_PATH), it
// writes one line per frame describing its AppInput to $ZR5_PROBE_OUT and
// carries out the commands appended to $ZR5_PROBE_COMMANDS, one per line:
//   copy <text> | copybig | paste | fullscreen | ontop | scale <f> |
//   quit | quitflag | size <w> <h> | unchanged <0|1> | work | repeat |
//   declineclose <0|1>
// "quit" sets the quit request, "quitflag" only AppInput.quitRequested.
// "declineclose 1" declines every close the window manager asks for, as the
// application does while an update runs (a quit signal is not declined).
// "repeat" logs one warning line three times in a row.
// "work" leaves an entry on the high-priority queue that writes "work ran".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "orvik_log.h"
#include "orvik_platform.h"
#include "simple_renderer.h"

namespace
{
FILE* gOut;
FILE* gCommands;
long gCommandOffset;
u64 gFrame;
int gUnchanged = 1;
std::string gBig;
bool gDeclineClose = false;

void probe_open()
{
    if (!gOut)
    {
        const char* path = getenv("ZR5_PROBE_OUT");
        gOut = path ? fopen(path, "w") : stdout;
    }
}

void probe_work(PlatformWorkQueue*, void*)
{
    fprintf(gOut, "work ran\n");
    fflush(gOut);
}

void run_command(const std::string& line, AppMemory* memory, AppInput* input, RenderCommands* commands)
{
    PlatformApi& api = memory->platform;
    if (line.rfind("copy ", 0) == 0)
    {
        std::string text = line.substr(5);
        api.setClipboard(OA_String{(u32)text.size(), (u8*)text.data()});
    }
    else if (line == "copybig")
    {
        // 20,000 bytes of two-byte characters: a cut at 16,383 bytes falls
        // inside one.
        gBig.clear();
        while (gBig.size() < 20000) gBig.append("\xC3\xA9", 2);
        api.setClipboard(OA_String{(u32)gBig.size(), (u8*)gBig.data()});
    }
    else if (line == "paste") api.requestClipboard();
    else if (line == "fullscreen") input->requests |= AppRequest_ToggleFullscreen;
    else if (line == "ontop") input->requests |= AppRequest_ToggleAlwaysOnTop;
    else if (line.rfind("scale ", 0) == 0)
    {
        commands->uiScale = strtof(line.c_str() + 6, nullptr);
        input->requests |= AppRequest_UiScaleChanged;
    }
    else if (line == "quit") input->requests |= AppRequest_Quit;
    else if (line == "quitflag") input->quitRequested = 1;
    else if (line.rfind("declineclose ", 0) == 0) gDeclineClose = line[13] == '1';
    else if (line == "repeat")
    {
        gBlockAllocator.allocate = api.memoryAllocate;
        gBlockAllocator.deallocate = api.memoryDeallocate;
        for (int i = 0; i < 3; ++i) logger_logf_(memory->logger, 0, OA_LogLevel_Warning, "probe", 1, "probe repeats");
    }
    else if (line.rfind("size ", 0) == 0)
    {
        unsigned w = 0, h = 0;
        sscanf(line.c_str() + 5, "%u %u", &w, &h);
        commands->requestedWindowWidth = w;
        commands->requestedWindowHeight = h;
    }
    else if (line == "work") api.addWorkEntry(memory->highPriorityQueue, probe_work, nullptr);
    else if (line.rfind("unchanged ", 0) == 0) gUnchanged = atoi(line.c_str() + 10);
}

void read_commands(AppMemory* memory, AppInput* input, RenderCommands* commands)
{
    if (!gCommands)
    {
        const char* path = getenv("ZR5_PROBE_COMMANDS");
        if (!path) return;
        gCommands = fopen(path, "r");
        if (!gCommands) return;
    }
    fseek(gCommands, gCommandOffset, SEEK_SET);
    char line[512];
    while (fgets(line, sizeof(line), gCommands))
    {
        size_t length = strlen(line);
        if (length == 0 || line[length - 1] != '\n') break; // not complete yet
        gCommandOffset += (long)length;
        line[length - 1] = 0;
        run_command(line, memory, input, commands);
        fprintf(gOut, "cmd %s\n", line);
    }
    clearerr(gCommands);
}
} // namespace

void app_update_and_render(AppMemory* memory, AppInput* input, RenderCommands* commands)
{
    probe_open();
    ++gFrame;
    fprintf(gOut, "frame %llu dt %.4f rate %.0f mods %u wheel %d pos %.0f %.0f clip %.4f %.4f quit %u clip_state %u "
                  "clip_size %u win %u %u",
            (unsigned long long)gFrame, (double)input->dt, (double)input->targetFrameRate, input->modifiers,
            input->wheel, (double)input->mousePosition.x, (double)input->mousePosition.y,
            (double)input->mouseClipPosition.x, (double)input->mouseClipPosition.y, input->quitRequested,
            input->clipboardState, input->clipboard.size, commands->settings.width, commands->settings.height);
    for (u32 i = 0; i < AppKey_Count; ++i)
    {
        ButtonState b = input->keys[i];
        if (b.isDown || b.transitions) fprintf(gOut, " k%u=%u%u%u/%u", i, b.isDown, b.pressed, b.released, b.transitions);
    }
    for (u32 i = 0; i < MouseButton_Count; ++i)
    {
        ButtonState b = input->mouseButtons[i];
        if (b.isDown || b.transitions) fprintf(gOut, " m%u=%u%u%u/%u", i, b.isDown, b.pressed, b.released, b.transitions);
    }
    if (input->text.size)
    {
        fprintf(gOut, " text=");
        for (u32 i = 0; i < input->text.size; ++i) fprintf(gOut, "%02x", input->text.data[i]);
    }
    if (input->clipboardState == ClipboardState_Received)
        fprintf(gOut, " clip=%.*s", (int)input->clipboard.size, (const char*)input->clipboard.data);
    fprintf(gOut, "\n");
    read_commands(memory, input, commands);
    if (gDeclineClose && input->quitRequested == AppQuit_Asked) input->quitRequested = AppQuit_None;
    if (gUnchanged) input->requests |= AppRequest_FrameUnchanged;
    fflush(gOut);
}
