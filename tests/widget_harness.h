// widget_harness.h: the application's own widgets run headless over scripted
// frames. An AppState of its own (zeroed, only the toolkit and the
// application's styles set up, from the toolkits' synthetic monospace font
// with L = 13), render commands over exact arrays, an AppInput the test
// drives and a fake clock (dt). Points are toolkit coordinates (origin at the
// window's centre, y down).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "log_capture.h"
#include "oaff_builder.h"
#include "orui.h"
#include "orui_font_support.h"
#include "orui_harness.h"
#include "test_support.h"

struct WidgetHarness
{
    OA_Logger* logger = nullptr;
    AppState* app = nullptr;
    OruiState* ui = nullptr;
    AppInput input = {};
    TestCommands commands;
    std::vector<u8> file;
    f32 width, height;

    explicit WidgetHarness(u32 w = 800, u32 h = 600) : commands(w, h), width((f32)w), height((f32)h)
    {
        logger = log_capture_start();
        gLogger = logger;
        file = orui_mono_font_builder(13).build();
        app = (AppState*)calloc(1, sizeof(AppState));
        OA_String reason = packed_font_read(&app->font, OA_Buffer{file.size(), file.data()});
        EXPECT_EQ(reason.size, 0u);
        app->font.loaded = 1;
        // Read at 4096 px the font's units are pixels: the interface font
        // (13 x scale) gets the line height 13.
        app_init_orui(app, nullptr, 4096.0f / 13.0f, 1.0f, 1);
        app->openedTreeNode = 0xffffffffu;
        ui = &app->orui;
        input.dt = 1.0f / 60.0f;
    }
    WidgetHarness(const WidgetHarness&) = delete;
    WidgetHarness& operator=(const WidgetHarness&) = delete;
    ~WidgetHarness()
    {
        free_arena(&ui->arena);
        packed_font_free(&app->font);
        free(app);
        log_capture_end(logger);
    }

    f32 L() { return orui_units(ui, 1.0f); }
    std::string log() { return log_capture_take(logger); }

    // One frame: the body inside the root window, as the frame runs it.
    void frame(const std::function<void()>& body = {})
    {
        orui_begin_frame(ui, &input, &commands.commands);
        if (body) body();
        orui_end_window(ui);
        orui_end_frame(ui);
        for (ButtonState& b : input.mouseButtons) b.pressed = b.released = b.transitions = 0;
        for (ButtonState& k : input.keys) k.pressed = k.released = k.transitions = 0;
        input.wheel = 0;
    }

    void move(f32 x, f32 y) { input.mouseClipPosition = v2{x / (width * 0.5f), y / (height * 0.5f)}; }
    void move(v2 p) { move(p.x, p.y); }
    ButtonState& left() { return input.mouseButtons[MouseButton_Left]; }
    ButtonState& key(u32 k) { return input.keys[k]; }
    void press(ButtonState& b) { b = ButtonState{1, 1, 0, (u8)(b.transitions + 1)}; }
    void release(ButtonState& b) { b = ButtonState{0, 0, 1, (u8)(b.transitions + 1)}; }
    void tap(ButtonState& b) { b = ButtonState{0, 0, 1, 2}; }
    // Held, with one auto-repeat this frame.
    void repeat(ButtonState& b) { b = ButtonState{1, 0, 0, 2}; }
};

// The drawn records of one kind, in walk order.
template <typename T> std::vector<T> widget_records(OruiState* ui, u32 type)
{
    std::vector<T> out;
    for (u32 offset : orui_walk(ui))
    {
        OruiCommand header;
        memcpy(&header, ui->commandList + offset, sizeof(header));
        if (header.type == type)
        {
            T value;
            memcpy(&value, ui->commandList + offset, sizeof(T));
            out.push_back(value);
        }
    }
    return out;
}
