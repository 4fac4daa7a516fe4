// midi_sync.cpp: the control sync: the confirmed model of the loudspeakers
// copied into the controls and the working preset, value by value, except
// where a message of that controller still waits in the send queue (the
// user's value stands until the loudspeakers confirm it).
//
// [SECTION] Waiting controllers
// [SECTION] Sections
// [SECTION] The whole sync
#include "app.h"
#include "midi.h"
#include "orvik_log.h"
#include "remote.h"
#include "zr5_midi_handler_util.h"

// [SECTION] Waiting controllers
// One walk of the queue, under its lock, answers every controller of a frame.
struct SyncWaiting
{
    bool controller[256];
    bool hasVolume;
    u8 newestVolume; // the newest waiting Volume's value
};

static void sync_walk_queue(AppState* app, SyncWaiting* waiting)
{
    *waiting = SyncWaiting{};
    Zr5MidiHandler* handler = &app->midiHandler;
    std::lock_guard<std::mutex> guard(handler->queueLock);
    u32 write = handler->writeIndex.load();
    for (u32 at = handler->readIndex.load(); at != write; at = (at + 1) & ZR5_QUEUE_MASK)
    {
        OA_MidiMessage message = handler->queue[at].message;
        u8 controller = oa_midi_controller(message);
        waiting->controller[controller] = true;
        if (controller == Zr5Controller_Volume)
        {
            waiting->hasVolume = true;
            waiting->newestVolume = oa_midi_value(message);
        }
    }
}

// [SECTION] Sections
static u8 sync_index(AppState* app, SpeakerSection section, u32 side)
{
    return zr5_index_from_speaker_pos(app, SpeakerPosition{section, side});
}

static void sync_solo_from(AppState* app, u8 index, const Zr5Speaker* speaker)
{
    u32 muted = speaker->opMode.load() & Zr5OpModeBit_Mute;
    app->speakerSolo[index].muted = muted ? 1 : 0;
    if (muted) app->speakerSolo[index].soloed = 0;
}

static void sync_section_lead(AppState* app, SpeakerSection section, const SyncWaiting* w)
{
    u32 side = section == SpeakerSection_Center ? (u32)SpeakerSide_Center : (u32)SpeakerSide_Left;
    u8 i = sync_index(app, section, side);
    if (i == 0) return;
    const Zr5Speaker* sp = &app->midiHandler.manager.speakers[i];
    PresetSectionRecord* s = &app->workingSettings.preset.sections[section];
    const bool* busy = w->controller;
    if (!busy[Zr5Controller_Balance]) s->balanceLead = sp->balance;
    if (!busy[Zr5Controller_OpMode]) sync_solo_from(app, i, sp);
    if (!busy[Zr5Controller_HighShelf]) s->highShelf = sp->highShelf;
    if (!busy[Zr5Controller_LowShelf]) s->lowShelfLead = sp->lowShelf;
    if (!busy[Zr5Controller_SubState])
    {
        s->subType = sp->subState.load() & Zr5SubType_TypeMask;
        s->subPolarity = sp->subState.load() & Zr5SubType_Polarity;
    }
    if (!busy[Zr5Controller_SubGain]) s->subGainLead = sp->subGain;
    if (!busy[Zr5Controller_SubDly]) s->subDelayLead = sp->subDelay;
    if (!busy[Zr5Controller_HighPass])
    {
        s->lowCut = sp->highPass;
        s->subCrossover = sp->highPassWithSub;
    }
    if (!busy[Zr5Controller_SubHighPass]) s->subLowCut = sp->subHighPass;
}

static void sync_stereo_section(AppState* app, SpeakerSection section, const SyncWaiting* w)
{
    sync_section_lead(app, section, w);
    u8 j = sync_index(app, section, SpeakerSide_Right);
    if (j == 0) return;
    const Zr5Speaker* sp = &app->midiHandler.manager.speakers[j];
    PresetSectionRecord* s = &app->workingSettings.preset.sections[section];
    const bool* busy = w->controller;
    if (!busy[Zr5Controller_Balance]) s->balanceRight = sp->balance;
    if (!busy[Zr5Controller_OpMode]) sync_solo_from(app, j, sp);
    if (!busy[Zr5Controller_LowShelf]) s->lowShelfRight = sp->lowShelf;
    // One high shelf for the pair: the lead's value wins.
    if (sp->highShelf.load() != s->highShelf)
        zr5_midi_add_to_queue(&app->midiHandler,
                              oa_midi_message(zr5_status_for_channel(j), Zr5Controller_HighShelf, s->highShelf), 0.0f,
                              1);
    if (!busy[Zr5Controller_SubGain]) s->subGainRight = sp->subGain;
    if (!busy[Zr5Controller_SubDly]) s->subDelayRight = sp->subDelay;
}

void sync_control_values_section_lead(AppState* app, SpeakerSection section)
{
    SyncWaiting waiting;
    sync_walk_queue(app, &waiting);
    sync_section_lead(app, section, &waiting);
}

void sync_control_values_stereo_section(AppState* app, SpeakerSection section)
{
    SyncWaiting waiting;
    sync_walk_queue(app, &waiting);
    sync_stereo_section(app, section, &waiting);
}

// [SECTION] The whole sync
// The source index the ring plays, 11 when it cannot be told.
static u32 sync_source_from_ring(AppState* app)
{
    Zr5MidiHandler* handler = &app->midiHandler;
    u32 selected = app->workingSettings.preset.selectedSource;
    if (handler->awaitingAnnounce.load()) return selected;
    u32 source = handler->remote.source.load();
    u8 kind = handler->manager.speakers[1].source.load();
    // The remote unit's choice while a unit is there; without one the field
    // holds only the echo of the program's own message, and the screens
    // show what loudspeaker 1 reports (switched on its own panel, say) as
    // long as it names an input.
    if (source != ZR5_PRESET_NO_SOURCE && (handler->remote.present.load() || !(kind & 0x60))) return source;
    if (kind & 0x20)
    {
        if (!(kind & 0x10)) return 1;
        // Digital 2, Digital 3 and USB share one kind: keep whichever of
        // them the preset names, else the first of them.
        return selected == 3 || selected == 4 ? selected : 2;
    }
    if (kind & 0x40) return 0;
    OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Unknown zr5 channel: 0x%02X", kind & 0x70);
    return ZR5_PRESET_NO_SOURCE;
}

void sync_control_values(AppState* app)
{
    Zr5MidiHandler* handler = &app->midiHandler;
    Zr5Speaker* summary = &handler->manager.speakers[0];
    PresetDataV3* preset = &app->workingSettings.preset;
    SyncWaiting waiting;
    sync_walk_queue(app, &waiting);
    const bool* busy = waiting.controller;

    // A Source written to loudspeaker 1 and not confirmed yet waits too: its
    // record still holds the input from before.
    if (!busy[Zr5Controller_Source] && !busy[Zr5Controller_HWSource] && !zr5_guard_source_pending(handler, 1))
    {
        u32 source = sync_source_from_ring(app);
        if (source == app->requestedSource) app->requestedSource = ZR5_PRESET_NO_SOURCE;
        if (source == ZR5_PRESET_NO_SOURCE)
        {
            OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Warning, "Source was unknown, setting it to 0x%02X",
                   preset->selectedSource);
            remote_set_audio_source(app, preset->selectedSource == ZR5_PRESET_NO_SOURCE ? 0 : preset->selectedSource);
            sync_walk_queue(app, &waiting);
        }
        else
        {
            preset->selectedSource = (u8)source;
        }
        app->channelSetupInvalid = validate_channels(app) ? 0 : 1;
    }

    if (!busy[Zr5Controller_OpMode])
    {
        u8 o = summary->opMode.load();
        u8 mute = o & Zr5OpModeBit_Mute, magnify = o & Zr5OpModeBit_Magnify;
        u8 dim = o & (Zr5OpModeBit_Dim1 | Zr5OpModeBit_Dim2);
        auto queue = [&](u8 command) {
            zr5_midi_add_to_queue(handler, oa_midi_message(Zr5Status_All, Zr5Controller_OpMode, command), 0.0f, 1);
        };
        // Mute, magnify and dim exclude each other: the newest one wins.
        if (mute && !app->muted)
        {
            if (magnify) queue(Zr5OpMode_MagnifyOff);
            if (dim) queue(Zr5OpMode_DimOff);
        }
        if (magnify && !app->magnify)
        {
            if (mute) queue(Zr5OpMode_MuteOff);
            if (dim) queue(Zr5OpMode_DimOff);
        }
        if (dim && !app->dimmed)
        {
            if (mute) queue(Zr5OpMode_MuteOff);
            if (magnify) queue(Zr5OpMode_MagnifyOff);
        }
        app->muted = mute;
        app->magnify = magnify;
        app->dimmed = dim;
        app->simSmallBox = o & Zr5OpModeBit_SmallBox;
        app->simPortedBox = o & Zr5OpModeBit_PortedBox;
    }

    u32 count = app->speakerCount;
    if (count >= 2) sync_stereo_section(app, SpeakerSection_Front, &waiting);
    if (count & 1) sync_section_lead(app, SpeakerSection_Center, &waiting);
    if (count >= 4) sync_stereo_section(app, SpeakerSection_Rear, &waiting);
    if (count >= 6) sync_stereo_section(app, SpeakerSection_Surround, &waiting);

    if (!busy[Zr5Controller_AnaSens]) preset->analogInputGain = summary->anaSens;
    if (!busy[Zr5Controller_Special]) preset->specialOptions = summary->special;
    if (!busy[Zr5Controller_Led]) preset->powerLed = summary->led;

    Zr5HardwareRemote* remote = &handler->remote;
    if (remote->present.load())
    {
        u32 selected = preset->selectedReference < ZR5_PRESET_REFERENCE_COUNT ? preset->selectedReference : 0;
        if (!busy[Zr5Controller_HWZeroCalibration])
            preset->references[selected].levelDb = zr5_db_from_volume(remote->zeroCalibration.load());
        if (!busy[Zr5Controller_HWMuteDim])
            preset->remoteButtonFunction = remote->muteDim.load() & Zr5HWMuteDim_ButtonIsDim;
        if (!busy[Zr5Controller_HWBrightness]) preset->remoteDisplayBrightness = remote->brightness;
    }

    u8 ceiling = remote_level_ceiling(app);
    handler->maxVolume.store(ceiling);

    remote_drop_stale_pending_volume(app);
    if (busy[Zr5Controller_Volume] || busy[Zr5Controller_HWVolume])
    {
        // Show the level on its way, unless the user's newer one waits.
        if (app->pendingVolume == REMOTE_NO_PENDING_VOLUME && waiting.hasVolume)
        {
            f32 db = zr5_db_from_volume(waiting.newestVolume);
            if (db != app->volumeDb)
            {
                app->volumeDb = db;
                app->volume = zr5_volume_from_db(db);
            }
        }
    }
    else if (app->pendingVolume != REMOTE_NO_PENDING_VOLUME)
    {
        remote_set_volume(app, app->pendingVolume);
    }
    else
    {
        // The confirmed level is shown as it is: a loudspeaker playing above
        // its ceiling is brought down by the handler the moment it reports
        // so, that loudspeaker alone.
        f32 db = zr5_db_from_volume(summary->volume.load());
        if (db != app->volumeDb)
        {
            app->volumeDb = db;
            app->volume = zr5_volume_from_db(db);
        }
    }
}
