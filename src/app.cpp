// app.cpp: the application frame.
#include "orvik_platform.h"

void app_update_and_render(AppMemory* memory, AppInput* input, RenderCommands* commands)
{
    (void)memory;
    (void)input;
    (void)commands;
}
