// midi.cpp: what the application does with the handler's count and model:
// asking every loudspeaker for its state when the count changes, taking the
// answers over once they are in, keeping the loudspeakers and the controls
// in step while synced, and choosing the handler's output port.
//
// [SECTION] Requests
// [SECTION] Completion
// [SECTION] Synced
// [SECTION] Ports and channels
#include "midi.h"

#include "app.h"
#include "orvik_log.h"
#include "orvik_strings.h"
#include "remote.h"
#include "zr5_midi_handler_util.h"

static u32 midi_queue(Zr5MidiHandler* handler, u8 status, u8 controller, u8 value, f32 wait)
{
    return zr5_midi_add_to_queue(handler, oa_midi_message(status, controller, value), wait, 1);
}

// [SECTION] Requests
// The status of every modelled controller, in the order it is asked for.
static const u8 gSyncStatusRequests[14] = {
    Zr5Controller_OpMode,   Zr5Controller_Source,   Zr5Controller_Volume,      Zr5Controller_SubState,
    Zr5Controller_Special,  Zr5Controller_Balance,  Zr5Controller_AnaSens,     Zr5Controller_HighPass,
    Zr5Controller_HighShelf, Zr5Controller_LowShelf, Zr5Controller_SubHighPass, Zr5Controller_SubDly,
    Zr5Controller_SubGain,  Zr5Controller_SubInv,
};

u32 midi_request_sync(AppState* app)
{
    Zr5MidiHandler* handler = &app->midiHandler;
    u32 count = handler->manager.speakerCount.load();
    if (count > Zr5_MaxSpeakers) count = Zr5_MaxSpeakers;
    // Set before the first request goes in: a handler step between the last
    // request and this store would otherwise finish the exchange first and
    // leave the flag set for good.
    u32 before = handler->syncInProgress.exchange(1);
    u32 accepted = 1;
    for (u32 n = 1; n <= count; ++n)
    {
        u8 status = zr5_status_for_channel(n);
        for (u8 asked : gSyncStatusRequests)
            accepted &= midi_queue(handler, status, Zr5Controller_GetStatus, asked, 0.0f);
        accepted &= midi_queue(handler, status, Zr5Controller_FW, Zr5Query_FwValue, 0.0f);
        accepted &= midi_queue(handler, status, Zr5Controller_Build, Zr5Query_BuildValue, 0.0f);
        accepted &= midi_queue(handler, Zr5Status_All, Zr5Controller_SyncCmd, (u8)n, 0.1f);
    }
    if (!accepted) handler->syncInProgress.store(before);
    return accepted;
}

// [SECTION] Completion
// The Special value a sync sends: bit 0 always, low latency where subs of
// different kinds share a ring of older firmware.
static u8 midi_sync_special(Zr5MidiHandler* handler, u8 special)
{
    if (special & Zr5Special_LowLatency) return special | Zr5Special_Sync | Zr5Special_LowLatency;
    u32 options = zr5_check_sub_options(handler);
    if (options & (0x02 | 0x08 | 0x10)) return special | Zr5Special_Sync;
    if (options & (0x01 | 0x04)) return special | Zr5Special_Sync | Zr5Special_LowLatency;
    return special | Zr5Special_Sync;
}

static void midi_sync_remote_unit(AppState* app)
{
    Zr5HardwareRemote* remote = &app->midiHandler.remote;
    PresetDataV3* preset = &app->workingSettings.preset;
    u32 selected = preset->selectedReference < ZR5_PRESET_REFERENCE_COUNT ? preset->selectedReference : 0;
    if (remote->present.load())
    {
        f32 db = zr5_db_from_volume(remote->zeroCalibration.load());
        if (preset->references[selected].levelDb == db) return;
        if (preset->references[1 - selected].levelDb == db) preset->selectedReference = (u8)(1 - selected);
        else preset->references[selected].levelDb = db;
        return;
    }
    // No unit yet: the announce greets one with the preset's state.
    remote->zeroCalibration = zr5_volume_from_db(preset->references[selected].levelDb);
    remote->displayType = preset->remoteDisplayInfo;
    remote->muteDim = preset->remoteButtonFunction;
    remote->brightness = preset->remoteDisplayBrightness;
}

// Whether loudspeaker k holds the LFE mix (a digital input on the mono
// routing with the mix's +6 dB Balance) where the count has no centre.
static bool midi_mix_off_centre(AppState* app, u32 count, u32 k)
{
    if (app->mono) return false; // every loudspeaker plays the mono routing then
    const Zr5Speaker* speaker = &app->midiHandler.manager.speakers[k];
    return k != zr5_section_first(count, SpeakerSection_Center) && zr5_source_mixes_lfe(speaker->source.load()) &&
           speaker->balance.load() >= ZR5_LFE_BALANCE;
}

// A ring counted anew (a loudspeaker joined or left) was routed for other
// places: the old centre keeps the LFE mix and nobody gives the new one
// its Balance. Every loudspeaker is routed for its place now, and one that
// mixed the LFE where no centre is loses the mix's boost; the level guard
// holds the level within what each holds until then.
static void midi_route_for_places(AppState* app, u32 count)
{
    bool moved = app->routedCount != 0 && app->routedCount != count;
    for (u32 k = 1; k <= count; ++k)
    {
        if (!midi_mix_off_centre(app, count, k)) continue;
        moved = true;
        u8 balance = app->midiHandler.manager.speakers[k].balance.load();
        midi_queue(&app->midiHandler, zr5_status_for_channel(k), Zr5Controller_Balance,
                   (u8)(balance - (ZR5_LFE_BALANCE - 64)), 0.0f);
    }
    if (moved)
    {
        u32 source = app->requestedSource;
        if (source >= ZR5_PRESET_SOURCE_COUNT) source = app->workingSettings.preset.selectedSource;
        if (source >= ZR5_PRESET_SOURCE_COUNT) source = 0;
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Routing %u ZR5s for their places (routed for %u before)", count,
               app->routedCount);
        remote_set_audio_source(app, source);
    }
    app->routedCount = count;
}

void midi_finish_sync(AppState* app)
{
    Zr5MidiHandler* handler = &app->midiHandler;
    Zr5Speaker* speakers = handler->manager.speakers;
    Zr5Speaker* summary = &speakers[0];
    PresetDataV3* preset = &app->workingSettings.preset;
    u32 count = app->speakerCount > Zr5_MaxSpeakers ? Zr5_MaxSpeakers : app->speakerCount;

    if (!validate_channels(app))
    {
        app->settingsOpen = 1;
        app_request_window_size(app);
        app->channelSetupInvalid = 1;
    }

    // One level for the whole ring: the lowest any loudspeaker plays, within
    // the ceiling the ring's own state sets, so a loudspeaker that joined
    // louder comes down and none is raised. A level held back before this
    // sync belongs to the exchange that ended.
    remote_drop_pending_volume(app);
    u8 level = summary->volume.load();
    bool differ = false;
    for (u32 k = 1; k <= count; ++k)
    {
        u8 v = speakers[k].volume.load();
        if (k == 1 || v < level) level = v;
    }
    u8 ceiling = zr5_midi_volume_ceiling(handler);
    if (level > ceiling) level = ceiling;
    // The summary too: loudspeakers brought down one by one leave it above.
    for (u32 k = 0; k <= count; ++k) differ |= speakers[k].volume.load() != level;
    app->volumeDb = zr5_db_from_volume(level);
    app->volume = zr5_volume_from_db(app->volumeDb);
    if (differ)
    {
        u8 sent = zr5_midi_queue_level(handler, level);
        if (sent != ZR5_NO_LEVEL && sent != level)
        {
            app->volumeDb = zr5_db_from_volume(sent);
            app->volume = zr5_volume_from_db(app->volumeDb);
        }
    }

    // The loudspeakers do not report their LED.
    summary->led = app->storedSettings.preset.powerLed;

    if (handler->opModeUnanswered.exchange(0))
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "opMode issue");

    midi_queue(handler, Zr5Status_All, Zr5Controller_Special, midi_sync_special(handler, summary->special.load()),
               0.0f);

    midi_sync_remote_unit(app);
    sync_control_values(app);
    midi_route_for_places(app, count);

    if (count >= 2)
    {
        u8 first = speakers[1].opMode.load() & Zr5OpModeBit_Mute;
        bool mismatch = false;
        for (u32 k = 2; k <= count; ++k) mismatch |= (speakers[k].opMode.load() & Zr5OpModeBit_Mute) != first;
        if (mismatch)
        {
            // Some play and some do not: read as a solo of the ones playing.
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Danger, "mute mismatch!");
            summary->opMode.fetch_and((u8)~Zr5OpModeBit_Mute);
            app->muted = 0;
            for (u32 k = 1; k <= count; ++k)
                if (!(speakers[k].opMode.load() & Zr5OpModeBit_Mute)) app->speakerSolo[k].soloed = 1;
        }
    }

    const SpeakerSection pairs[] = {SpeakerSection_Front, SpeakerSection_Rear, SpeakerSection_Surround};
    for (SpeakerSection section : pairs)
    {
        PresetSectionRecord* s = &preset->sections[section];
        if (s->lowShelfLink) s->lowShelfDiff = (s16)(s->lowShelfLead - s->lowShelfRight);
        if (s->subGainLink) s->subGainDiff = (s16)(s->subGainLead - s->subGainRight);
        if (s->subDelayLink) s->subDelayDiff = (s16)(s->subDelayLead - s->subDelayRight);
    }

    if (app->settingsDefaulted)
    {
        // Fresh settings: the toe-in follows from the shelf's zero point.
        for (u32 section = 0; section < ZR5_PRESET_SECTION_COUNT; ++section)
        {
            PresetSectionRecord* s = &preset->sections[section];
            if (s->highShelf == 64) s->toedIn = 0;
            else if (s->highShelf == 58) s->toedIn = 1;
        }
    }

    for (u32 k = 0; k < ZR5_SPEAKER_RECORDS; ++k) app->speakerSnapshot[k] = speakers[k];

    app->syncPollTimer = 0.0f;
    app->settingsDefaulted = 0;
    app->syncState = SyncState_Synced;
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Info, "Synced %u ZR5s!", count);
}

// [SECTION] Synced
void midi_update_synced(AppState* app, f32 dt)
{
    Zr5MidiHandler* handler = &app->midiHandler;
    sync_control_values(app);

    if (zr5_midi_queue_is_empty(handler))
    {
        for (u32 k = 0; k < ZR5_SPEAKER_RECORDS; ++k)
        {
            Zr5Speaker now = handler->manager.speakers[k];
            if (now == app->speakerSnapshot[k]) continue;
            midi_queue(handler, zr5_status_for_channel(k), Zr5Controller_Defaults, Zr5Defaults_Changed, 0.0f);
            app->speakerSnapshot[k] = now;
        }
    }

    u32 count = app->speakerCount > Zr5_MaxSpeakers ? Zr5_MaxSpeakers : app->speakerCount;
    // A single loudspeaker is asked too: one switched on its own panel to an
    // input that allows less is only seen by its answer.
    if (count >= 1)
    {
        app->syncPollTimer += dt;
        if (app->syncPollTimer >= 1.0f)
        {
            for (u32 n = 1; n <= count; ++n)
                midi_queue(handler, zr5_status_for_channel(n), Zr5Controller_GetStatus, Zr5Controller_Source, 0.0f);
            app->syncPollTimer = 0.0f;
        }
    }
}

void midi_update_connection(AppState* app, u32 previousCount, f32 dt)
{
    u32 count = app->speakerCount;
    if (count != previousCount)
    {
        if (count == 0)
        {
            app->syncState = SyncState_Idle;
            remote_drop_pending_volume(app);
        }
        else
        {
            app->syncState = SyncState_Requested;
            midi_request_sync(app);
        }
    }
    if (app->syncState == SyncState_Synced)
    {
        midi_update_synced(app, dt);
        return;
    }
    if (app->midiHandler.syncInProgress.load() == 0 && count != 0) midi_finish_sync(app);
}

// [SECTION] Ports and channels
u32 midi_is_dedicated_interface_name(OA_String name)
{
    for (u32 i = 0; i + 3 <= name.size; ++i)
    {
        u8 a = name.data[i], b = name.data[i + 1], c = name.data[i + 2];
        if ((a == 'E' || a == 'e') && (b == 'Z' || b == 'z') && c == '4') return 1;
    }
    return 0;
}

void midi_parse_ports(AppState* app)
{
    MidiPortList* list = app->midiPorts;
    MidiPort* input = nullptr;
    MidiPort* output = nullptr;
    if (list)
    {
        if (list->openInput < MIDI_MAX_PORTS) input = list->inputs[list->openInput];
        if (list->openOutput < MIDI_MAX_PORTS) output = list->outputs[list->openOutput];
    }
    app->dedicatedInterface = (input && midi_is_dedicated_interface_name(input->name)) ||
                              (output && midi_is_dedicated_interface_name(output->name));
    if (app->midiHandler.outputPort.exchange(output) != output) remote_drop_pending_volume(app);
}

// A pair by its switches: valid when one reads left and the other right.
static bool midi_pair_is_valid(Zr5Speaker* speakers, u32 b)
{
    bool firstRight = speakers[b].source.load() & Zr5Source_RightSwitch;
    bool secondRight = speakers[b + 1].source.load() & Zr5Source_RightSwitch;
    return firstRight != secondRight;
}

u32 validate_channels(AppState* app)
{
    u32 n = app->speakerCount;
    u32 m = app->midiHandler.manager.speakerCount.load();
    Zr5Speaker* speakers = app->midiHandler.manager.speakers;
    if (n < 2) return 1;
    if (m > Zr5_MaxSpeakers) return 0;
    if (m < 2 || !midi_pair_is_valid(speakers, 1)) return 0;
    if (n >= 4)
    {
        if (m < 4) return 0;
        u32 b = (m <= 5 ? 3 : 5) + (m & 1);
        if (!midi_pair_is_valid(speakers, b)) return 0;
    }
    if (n >= 6)
    {
        if (m < 6) return 0;
        if (!midi_pair_is_valid(speakers, 3 + (m & 1))) return 0;
    }
    return 1;
}
