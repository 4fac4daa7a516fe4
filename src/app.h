// app.h: the whole application state and the frame's own operations.
//
// Contract: AppState is created on the first frame at the start of its own
// permanent arena's first block and stored in AppMemory.state; it lives
// until the process ends. Only the main thread touches it, except the
// speaker handler's fields named in its own header. Every application
// operation takes AppState* first.
#pragma once

#include "base.h"
#include "firmware_util.h"
#include "midi.h"
#include "orui.h"
#include "orui_file_dialog.h"
#include "orui_render.h"
#include "orvik_memory.h"
#include "orvik_font.h"
#include "orvik_platform.h"
#include "orvik_types.h"
#include "remote.h"
#include "screen_connection.h"
#include "screen_dialogs.h"
#include "simple_renderer.h"
#include "zr5_midi_handler.h"
#include "zr5_preset_data.h"
#include "zr5_settings_file.h"

enum SyncState : u32
{
    SyncState_Idle = 0,
    SyncState_Requested = 1,
    SyncState_Synced = 2,
};

enum ThreadState : u32
{
    ThreadState_Run = 1,
    ThreadState_StopRequested = 2,
    ThreadState_Stopped = 3,
};

// The application's own looks, derived from the toolkit's defaults by
// app_init_orui at start-up and at every scale change.
#define APP_LABEL_STYLE_COUNT 7u
// The width, in pixels at scale 1, that the screens are made for.
#define APP_SCREEN_WIDTH 720u
struct AppStyles
{
    // 0 large, 1 large centred, 2 centred, 3 centred in colour 23, 4 at the
    // end, 5 large at the end, 6 small at the end in colour 4.
    OruiLabelStyle labels[APP_LABEL_STYLE_COUNT];
    OruiButtonStyle activeButton; // the selected choice of a group of buttons
    OruiButtonStyle iconButton;   // repeats while held
    OruiCheckboxStyle checkbox;
    v4 boxColour;
    v4 boxOutlineColour;
    v4 fillColour;
    v4 fillColour2;
    v2 noPadding; // never written
    v2 smallPadding;
    v2 padding;
    v2 largePadding;
    v2 noSpacing;
    v2 spacing;
    f32 labelColumnWidth;
    f32 fillWidth;
    f32 headerGap;
    f32 rowHeight;
    f32 tallRowHeight;
};

#define APP_PATH_BUFFER_SIZE 1024u
#define APP_SPEAKER_RECORDS 13u

struct AppState
{
    OA_MemoryArena permanentArena; // first field: the state lives in its own arena
    OA_SubAllocator stringAllocator;
    OA_MemoryArena transientArena;
    OA_TemporaryMemory frameTemp;
    OruiState orui;
    OruiKeptList keptCommandList; // the previous frame's command list, for the change test
    u32* windowSizeRequest; // width, then height, of RenderCommands
    u32* platformRequests;  // AppInput.requests
    // The quit question of a running update was answered "Yes": the frame
    // quits as a quit that cannot be declined.
    u32 quitConfirmed;
    OsMenuItem* menuControlHifi;
    OsMenuItem* menuControlPro;
    f32 displayScale;
    f32 uiScale;
    s32 menuBarHeight;
    // How much lower the main screen's window is than its controls need
    // (pixels, 0 when it shows them all), as the last frame drew it; and
    // the height last asked for to show them, 0 after a request of the
    // state's own size.
    f32 mainScreenShortfall;
    u32 mainScreenNeed; // the window height the last frame's shortfall asks for
    u32 windowFitHeight;
    PackedFontAtlas font;
    PackedFont uiFont;
    PackedFont largeFont;
    PackedFont smallFont;
    MidiPortList* midiPorts;
    CircularBuffer* midiInput;
    Zr5MidiHandler midiHandler;
    u32 speakerCount;
    // The count the loudspeakers were last routed for, or found at by a
    // sync (0: none yet): a sync of another count routes them anew.
    u32 routedCount;
    f32 syncPollTimer;
    u32 syncState; // SyncState
    Zr5Speaker* summarySpeaker;
    OA_String settingsFilePath;
    SettingsDataV4 storedSettings;
    PresetDataV3 presetSnapshot;
    OA_String presetName;
    OA_String userDataDir;
    OA_String pathBuffer;
    OA_String settingsPathBuild;
    OA_String logFilePath;
    Zr5Speaker speakerSnapshot[APP_SPEAKER_RECORDS];
    SettingsDataV4 workingSettings;
    OruiFileDialog firmwareFileDialog;
    OruiFileDialog openPresetDialog;
    OruiFileDialog savePresetDialog;
    u32 resetDialog;
    u32 factoryResetDialog;
    u32 updateDialog;
    u32 updateFromFileDialog;
    CustomDialog customDialog;
    u32 showPortSelection;
    f32 spinnerAngle;
    u8 identifySpeaker;
    SpeakerSoloState speakerSolo[APP_SPEAKER_RECORDS];
    u32 muted;
    u32 magnify;
    u32 dimmed;
    u32 simSmallBox;
    u32 simPortedBox;
    u32 swapFront;
    u32 swapRear;
    u32 swapSurround;
    u32 mono;
    u32 side;
    u8 volume;
    f32 volumeDb;
    u32 settingsOpen;
    u32 requestedSource;
    u8 pendingVolume;
    u32 pendingVolumeClears; // the handler's clears when pendingVolume was given
    u32 openedTreeNode;
    u32 midiInputIndex;
    u32 midiOutputIndex;
    u32 firmwareSpeakerIndex;
    u32 dedicatedInterface;
    u32 channelSetupInvalid;
    u32 settingsDefaulted;
    AppStyles styles;
    UpdateState update;
    OA_Buffer bootloaderFixup;
    FwUpdate builtInFirmware;
    FwUpdate fileFirmware;
    OA_MemoryArena fileFirmwareArena; // holds fileFirmware's payload and nothing else
    u8 analogGainShown; // the Global Settings page's gain in dB: its slider is bound to this address

    // Not written to files and not read by the screens: the frame's own.
    u32 settingsStoreFailed;          // the last write of the working settings failed
    u64 settingsRetryStamp;           // msec stamp of that write
    SettingsDataV4 settingsFailedCopy; // what it tried to write
    u32 settingsWriteTried;            // a write of the working settings was tried this run
    u64 settingsWriteStamp;            // msec stamp of the last try: writes are at most this often
    u32 settingsBackupPending;         // the file on disk did not load: kept beside it before the first write
    u32 settingsFailureShown;          // the user was told that settings cannot be stored
};

// This unit's copy of the services table, taken at the start of every frame.
extern PlatformApi gPlatform;

// Loads the embedded font into the renderer, sizes the three fonts for
// displayScale x uiScale, sets the toolkit up (first = 1) or refreshes it for
// a new scale (first = 0), and rebuilds the application's styles. A font that
// cannot be loaded ends the process through the fatal message window.
void app_init_orui(AppState* app, AppMemory* memory, f32 displayScale, f32 uiScale, int first);
// Writes the window size of the current state through windowSizeRequest.
void app_request_window_size(AppState* app);
// The same with a height of at least the given pixels, for a screen whose
// controls need more than the state's own size; the window manager cuts it
// to the work area.
void app_request_window_fit(AppState* app, u32 height);
// The first frame's log file: "log_<stamp>.txt" in the user data directory,
// holding every line since the process started.
void app_setup_log_file(AppState* app);
// Writes the working settings to the settings file when they differ from the
// stored ones, at most every half second while they keep changing; closing
// (the closing frame) writes at once.
void app_store_settings(AppState* app, u32 closing);
// The closing frame's stop of the speaker thread: 1 once the thread reported
// that it stopped (or was not running), 0 when it did not within ~0.5 s.
u32 app_stop_speaker_thread(AppState* app);
