// orui_harness.h: the toolkit run headless over scripted frames: a toolkit
// state, a synthetic monospace font, render commands over exact arrays, an
// AppInput whose buttons and pointer the test sets, a fake clock (dt), and
// walkers over the command list the frame wrote.
//
// The font: every printable ASCII code point advances 10 px with an outline
// box of the same width, line height 13 (so L = 13), and one kerning pair
// ('A', 'V') of -3 px. A point in toolkit coordinates (origin at the
// window's centre, y down) is given to the toolkit through its clip
// position.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "log_capture.h"
#include "oaff_builder.h"
#include "orui.h"
#include "orui_font_support.h"
#include "test_support.h"

struct OruiHarness
{
    OA_Logger* logger = nullptr;
    OruiState* ui = nullptr;
    AppInput input = {};
    TestCommands commands;
    std::vector<u8> file;
    PackedFontAtlas atlas = {};
    PackedFont font = {};
    f32 width, height;

    explicit OruiHarness(u32 w = 800, u32 h = 600, s32 lineHeight = 13, OaffBuilder* builder = nullptr)
        : commands(w, h), width((f32)w), height((f32)h)
    {
        logger = log_capture_start();
        gLogger = logger;
        file = builder ? builder->build() : orui_mono_font_builder(lineHeight).build();
        OA_String reason = packed_font_read(&atlas, OA_Buffer{file.size(), file.data()});
        EXPECT_EQ(reason.size, 0u) << std::string((char*)reason.data, reason.size);
        atlas.loaded = 1;
        packed_font_set_size(&font, &atlas, 4096.0f);
        ui = (OruiState*)calloc(1, sizeof(OruiState));
        orui_setup(ui, &font, 1);
        input.dt = 1.0f / 60.0f;
    }
    OruiHarness(const OruiHarness&) = delete;
    OruiHarness& operator=(const OruiHarness&) = delete;
    ~OruiHarness()
    {
        free_arena(&ui->arena);
        free(ui);
        packed_font_free(&atlas);
        log_capture_end(logger);
    }

    std::string log() { return log_capture_take(logger); }

    // One frame around the body, as the application frame runs it.
    void frame(const std::function<void(OruiState*)>& body = {})
    {
        orui_begin_frame(ui, &input, &commands.commands);
        if (body) body(ui);
        orui_end_window(ui);
        orui_end_frame(ui);
        clear_edges();
    }

    // pressed, released and transitions hold for one frame only.
    void clear_edges()
    {
        for (ButtonState& b : input.mouseButtons) b.pressed = b.released = b.transitions = 0;
        for (ButtonState& k : input.keys) k.pressed = k.released = k.transitions = 0;
        input.wheel = 0;
        input.eventCount = 0;
    }
    // Queues an event of this frame as the platform does: the modifiers held
    // once it was taken, the pointer (toolkit coordinates) where it was.
    void queue(u32 kind, u32 code, u32 modifiers, v2 at = {}, u32 textStart = 0, u32 textSize = 0)
    {
        ASSERT_LT(input.eventCount, APP_INPUT_EVENT_CAPACITY);
        AppInputEvent& e = input.events[input.eventCount++];
        e.kind = (u8)kind;
        e.code = (u8)code;
        e.textStart = (u8)textStart;
        e.textSize = (u8)textSize;
        e.modifiers = modifiers;
        e.mouseClipPosition = v2{at.x / (width * 0.5f), at.y / (height * 0.5f)};
    }

    void move(f32 x, f32 y) { input.mouseClipPosition = v2{x / (width * 0.5f), y / (height * 0.5f)}; }
    void move(v2 p) { move(p.x, p.y); }
    ButtonState& left() { return input.mouseButtons[MouseButton_Left]; }
    void press(ButtonState& b) { b = ButtonState{1, 1, 0, (u8)(b.transitions + 1)}; }
    void release(ButtonState& b) { b = ButtonState{0, 0, 1, (u8)(b.transitions + 1)}; }
    // Down and up again inside one frame (an xdotool click, a tap).
    void tap(ButtonState& b) { b = ButtonState{0, 0, 1, 2}; }
    void press() { press(left()); }
    void release() { release(left()); }
    void tap() { tap(left()); }
};

// The records as they lie in the list, in order.
struct OruiRecord
{
    u32 type;
    u32 size;
    u32 offset;
};

inline std::vector<OruiRecord> orui_records(OruiState* ui)
{
    std::vector<OruiRecord> records;
    u32 at = 0;
    while (at + sizeof(OruiCommand) <= ui->commandListIndex)
    {
        OruiCommand header;
        memcpy(&header, ui->commandList + at, sizeof(header));
        records.push_back({header.type, header.size, at});
        if (header.size < sizeof(OruiCommand)) break;
        at += header.size;
    }
    return records;
}

template <typename T> T orui_record(OruiState* ui, const OruiRecord& r)
{
    T value;
    memcpy(&value, ui->commandList + r.offset, sizeof(T));
    return value;
}

// The render walk: from the first record, following jumps, stopping at the
// end of the used list. Returns the offsets of the drawn (non-jump) records;
// fails the test when the walk does not end or a jump leaves the list.
inline std::vector<u32> orui_walk(OruiState* ui)
{
    std::vector<u32> visited;
    u8* base = ui->commandList;
    u8* end = base + ui->commandListIndex;
    u8* at = base;
    u32 steps = 0;
    while (at < end)
    {
        if (++steps > 100000)
        {
            ADD_FAILURE() << "the walk does not end";
            break;
        }
        OruiCommand header;
        memcpy(&header, at, sizeof(header));
        if (header.size < sizeof(OruiCommand) || at + header.size > end)
        {
            ADD_FAILURE() << "record overruns the list at " << (at - base);
            break;
        }
        if (header.type == OruiCommand_Jump)
        {
            OruiCommand* destination = orui_get_jump((OruiCommand*)at);
            if (!destination || (u8*)destination < base || (u8*)destination > end)
            {
                ADD_FAILURE() << "jump at " << (at - base) << " leads outside the list";
                break;
            }
            at = (u8*)destination;
            continue;
        }
        visited.push_back((u32)(at - base));
        at += header.size;
    }
    return visited;
}

inline std::string orui_record_text(OruiState* ui, u32 offset)
{
    OruiTextCommand t;
    memcpy(&t, ui->commandList + offset, sizeof(t));
    return std::string((char*)ui->commandList + offset + sizeof(t), t.length);
}

// Texts of the drawn text records in walk order.
inline std::vector<std::string> orui_walk_texts(OruiState* ui)
{
    std::vector<std::string> texts;
    for (u32 offset : orui_walk(ui))
    {
        OruiCommand header;
        memcpy(&header, ui->commandList + offset, sizeof(header));
        if (header.type == OruiCommand_Text) texts.push_back(orui_record_text(ui, offset));
    }
    return texts;
}
