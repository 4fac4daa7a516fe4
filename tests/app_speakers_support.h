// app_speakers_support.h: an AppState for the tests of the remote
// operations, the connection sequence and the control sync: the working
// preset at its defaults, a set-up handler, a chosen count and side
// switches, and the send queue read back as text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "log_capture.h"
#include "zr5_handler_support.h"

// "B1 0D 34" for one message.
inline std::string message_text(OA_MidiMessage m)
{
    char text[16];
    snprintf(text, sizeof(text), "%02X %02X %02X", oa_midi_status(m), oa_midi_controller(m), oa_midi_value(m));
    return text;
}

// The queue from readIndex to writeIndex, "|" between messages; a wait
// after sending shows as "+<seconds>".
inline std::string queue_text(Zr5MidiHandler* h)
{
    std::string text;
    for (u32 at = h->readIndex; at != h->writeIndex; at = (at + 1) & ZR5_QUEUE_MASK)
    {
        if (!text.empty()) text += " | ";
        text += message_text(h->queue[at].message);
        if (h->queue[at].waitAfterSend != 0.0f)
        {
            char wait[16];
            snprintf(wait, sizeof(wait), " +%.1f", (double)h->queue[at].waitAfterSend);
            text += wait;
        }
    }
    return text;
}

inline void clear_queue(Zr5MidiHandler* h)
{
    h->readIndex = h->sendIndex = h->writeIndex = 0;
}

struct AppSpeakersTest : ::testing::Test
{
    std::unique_ptr<AppState> app;
    Zr5MidiHandler* h = nullptr;
    OA_Logger* logger = nullptr;
    u32 windowSize[2] = {0, 0};

    void SetUp() override
    {
        logger = log_capture_start();
        ASSERT_NE(logger, nullptr);
        gLogger = logger;
        logger->defaultFlags = kTestLogFlags;
        get_or_create_log_group(logger, OA_STR("GLOBAL"), OA_LogLevel_Debug, kTestLogFlags);
        app.reset(new AppState());
        h = &app->midiHandler;
        for (Zr5Speaker& s : h->manager.speakers) zr5_speaker_set_defaults(&s);
        h->sendWindow = 50;
        h->maxVolume = 127;
        h->remote.source = 11;
        for (u32& start : h->eeprom.blockStart) start = ZR5_EEPROM_UNSET;
        h->eeprom.block = ZR5_EEPROM_NO_BLOCK;
        h->logGroup = get_or_create_log_group(logger, OA_STR("Zr5-Midi"), OA_LogLevel_Danger, kTestLogFlags);
        default_preset_data(&app->workingSettings.preset);
        app->storedSettings = app->workingSettings;
        app->requestedSource = 11;
        app->pendingVolume = 0xFF;
        app->volume = 0x40;
        app->volumeDb = zr5_db_from_volume(0x40);
        app->uiScale = 1.0f;
        app->displayScale = 1.0f;
        app->windowSizeRequest = windowSize;
        app->openedTreeNode = 0xFFFFFFFFu;
    }

    void TearDown() override
    {
        app.reset();
        log_capture_end(logger);
    }

    // Loudspeakers counted by both the handler and the frame; bit k of
    // rightBits switches loudspeaker k + 1 to the right.
    void ring(u32 count, u32 rightBits)
    {
        set_count(h, count);
        set_switches(h, rightBits);
        app->speakerCount = count;
    }

    std::string queued() { return queue_text(h); }
    std::string log() { return log_capture_take(logger); }
    PresetDataV3& preset() { return app->workingSettings.preset; }
};
