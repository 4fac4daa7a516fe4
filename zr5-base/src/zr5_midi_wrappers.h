// zr5_midi_wrappers.h: the wire vocabulary of the ZR5 ring.
//
// Every message to and from the loudspeakers is one three-byte Control
// Change [status controller value]; status 0xB0 + channel. This header names
// the channels, the controllers, the OpMode commands and status bits, the
// Special flags, the SubState wire codes, the Source kinds and the query
// values. It depends on the base types only, so whatever speaks to the ring
// uses the same words as the protocol engine without linking it.
//
// Contents
//   [Message]      OA_MidiMessage and its fields
//   [Channels]     Zr5Channel, the status bytes
//   [Controllers]  Zr5Controller
//   [OpMode]       commands and status-reply bits
//   [Special]      Zr5SpecialFlags
//   [SubState]     sub types, wire codes and the extra bits
//   [Source]       Zr5SourceKind, routing bits and the send mask
//   [Values]       query, announce and marker values, firmware constants
#pragma once

#include "orvik_types.h"

// ---------------------------------------------------------------- [Message]
// One message in memory: status in bits 0-7, controller in 8-15, value in
// 16-23, bits 24-31 zero.
typedef u32 OA_MidiMessage;

inline constexpr OA_MidiMessage oa_midi_message(u32 status, u32 controller, u32 value)
{
    return (status & 0xFFu) | ((controller & 0xFFu) << 8) | ((value & 0xFFu) << 16);
}
inline constexpr u8 oa_midi_status(OA_MidiMessage m) { return (u8)(m & 0xFFu); }
inline constexpr u8 oa_midi_controller(OA_MidiMessage m) { return (u8)((m >> 8) & 0xFFu); }
inline constexpr u8 oa_midi_value(OA_MidiMessage m) { return (u8)((m >> 16) & 0xFFu); }
// Low nibble of the status: the channel of a channel message.
inline constexpr u8 oa_midi_channel(OA_MidiMessage m) { return (u8)(m & 0x0Fu); }

// --------------------------------------------------------------- [Channels]
// Channel 0 reaches every loudspeaker and comes back unchanged; 1..13 name
// loudspeaker n of the ring (each loudspeaker lowers the channel of what it
// passes on); 14 is never sent; 15 carries replies to queries.
enum Zr5Channel : u8
{
    Zr5Channel_All = 0,
    Zr5Channel_First = 1,
    Zr5Channel_Last = 13,   // the counting query goes out here
    Zr5Channel_Ignore = 14,
    Zr5Channel_Reply = 15,
};

enum : u8
{
    Zr5Status_ControlChange = 0xB0,
    Zr5Status_All = 0xB0,
    Zr5Status_Reply = 0xBF,
};

// At most twelve loudspeakers can be counted (the counting query on channel
// 13 returns on channel 13 - k after k loudspeakers).
enum : u32
{
    Zr5_MaxSpeakers = 12,
};

inline constexpr u8 zr5_status_for_channel(u32 channel) { return (u8)(Zr5Status_ControlChange | (channel & 0x0Fu)); }

// ------------------------------------------------------------ [Controllers]
enum Zr5Controller : u8
{
    Zr5Controller_None = 0x00,
    Zr5Controller_Balance = 0x01,
    Zr5Controller_Defaults = 0x02,
    Zr5Controller_OpMode = 0x03,
    Zr5Controller_HighPass = 0x04,
    Zr5Controller_SubState = 0x05,
    Zr5Controller_SubHighPass = 0x06,
    Zr5Controller_Volume = 0x07,
    Zr5Controller_AnaSens = 0x08,
    Zr5Controller_HighShelf = 0x09,
    Zr5Controller_LowShelf = 0x0A,
    Zr5Controller_Special = 0x0B,
    Zr5Controller_SourceNum = 0x0C,
    Zr5Controller_Source = 0x0D,
    Zr5Controller_SubDly = 0x0E,
    Zr5Controller_SubInv = 0x0F,
    Zr5Controller_SubGain = 0x10,
    Zr5Controller_Led = 0x18,
    Zr5Controller_GetStatus = 0x20,
    Zr5Controller_EEUnlock = 0x30,
    Zr5Controller_EEBlock = 0x33,
    Zr5Controller_EEWrite = 0x34,
    Zr5Controller_EEWriteHigh = 0x35,   // EEWrite of a byte with bit 7 set
    Zr5Controller_EERead = 0x36,
    Zr5Controller_EEReadHigh = 0x37,    // EERead reply of a byte with bit 7 set
    Zr5Controller_Update = 0x40,
    Zr5Controller_Upload = 0x56,
    Zr5Controller_Build = 0x5D,
    Zr5Controller_Reboot = 0x5E,
    Zr5Controller_FW = 0x5F,
    Zr5Controller_HWSlave = 0x70,
    Zr5Controller_HWVolume = 0x71,
    Zr5Controller_HWZeroCalibration = 0x72,
    Zr5Controller_HWDisplayType = 0x73,
    Zr5Controller_HWSource = 0x74,
    Zr5Controller_HWMuteDim = 0x75,
    Zr5Controller_HWBrightness = 0x76,
    Zr5Controller_SyncCmd = 0x77,
};

// The queries: only ever sent to one loudspeaker, answered on channel 15.
inline constexpr bool zr5_controller_is_query(u32 controller)
{
    return controller == Zr5Controller_GetStatus || controller == Zr5Controller_Build ||
           controller == Zr5Controller_FW || controller == Zr5Controller_EEWrite ||
           controller == Zr5Controller_EEWriteHigh || controller == Zr5Controller_EERead;
}

// ----------------------------------------------------------------- [OpMode]
// Values of [B0 03 c]. The unnamed ones (1 clear all, 10 and 11 bit 4) are
// never sent by the host but still change the model when seen.
enum Zr5OpModeCommand : u8
{
    Zr5OpMode_ClearAll = 1,
    Zr5OpMode_MuteOn = 2,
    Zr5OpMode_MuteOff = 3,
    Zr5OpMode_MagnifyOn = 4,
    Zr5OpMode_MagnifyOff = 5,
    Zr5OpMode_SimSmallBoxOn = 6,
    Zr5OpMode_SimSmallBoxOff = 7,
    Zr5OpMode_SimPortedBoxOn = 8,
    Zr5OpMode_SimPortedBoxOff = 9,
    Zr5OpMode_Bit4On = 10,
    Zr5OpMode_Bit4Off = 11,
    Zr5OpMode_Dim1 = 12,
    Zr5OpMode_Dim2 = 13,
    Zr5OpMode_DimOff = 14,
};

// Bits of the modelled opMode byte.
enum : u8
{
    Zr5OpModeBit_Mute = 0x01,
    Zr5OpModeBit_Magnify = 0x02,
    Zr5OpModeBit_SmallBox = 0x04,
    Zr5OpModeBit_PortedBox = 0x08,
    Zr5OpModeBit_Bit4 = 0x10,
    Zr5OpModeBit_Dim1 = 0x20,
    Zr5OpModeBit_Dim2 = 0x40,
};

// Bits of an OpMode status reply [BF 03 s] (bit 0 unused).
enum : u8
{
    Zr5OpModeStatus_Magnify = 0x02,
    Zr5OpModeStatus_SmallBox = 0x04,
    Zr5OpModeStatus_PortedBox = 0x08,
    Zr5OpModeStatus_Mute = 0x10,
    Zr5OpModeStatus_Bit4 = 0x20,
    Zr5OpModeStatus_Dim = 0x40,
};

// ---------------------------------------------------------------- [Special]
enum Zr5SpecialFlags : u8
{
    Zr5Special_Sync = 0x01,         // set by every sync
    Zr5Special_WarningOff = 0x02,
    Zr5Special_LowLatency = 0x04,
};

// --------------------------------------------------------------- [SubState]
// A section's sub type: the type in bits 0-1, an extra SubState flag in bit
// 2, the polarity in bit 3 (sent as SubInv, for a sub of another make only).
enum Zr5SubType : u8
{
    Zr5SubType_None = 0,
    Zr5SubType_ThirdParty = 1,
    Zr5SubType_Orvik = 2,
    Zr5SubType_Unnamed = 3,
    Zr5SubType_TypeMask = 0x03,
    Zr5SubType_ExtraFlag = 0x04,
    Zr5SubType_Polarity = 0x08,
};

// On the wire the codes of types 0 and 1 are swapped: no sub goes out as
// code 1, a sub of another make as code 0. The extra flag rides in bit 2.
enum : u8
{
    Zr5SubStateWire_ThirdParty = 0,
    Zr5SubStateWire_None = 1,
    Zr5SubStateWire_Orvik = 2,
    Zr5SubStateWire_Unnamed = 3,
    Zr5SubStateWire_CodeMask = 0x03,
    Zr5SubStateWire_ExtraFlag = 0x04,
};

// ----------------------------------------------------------------- [Source]
// Bits 4-6 the input, bits 0-2 the routing; bit 3 only in replies (the
// loudspeaker's right-side switch), masked off before sending.
enum Zr5SourceKind : u8
{
    Zr5SourceKind_Analog = 0x40,
    Zr5SourceKind_Digital1 = 0x24,
    Zr5SourceKind_Digital = 0x34,
};

enum : u8
{
    Zr5SourceInput_Mask = 0x70,
    Zr5SourceRouting_Mask = 0x07,
    Zr5SourceRouting_Channel0 = 0,   // one channel of the pair, chosen explicitly
    Zr5SourceRouting_Channel1 = 1,
    Zr5SourceRouting_Mono = 2,
    Zr5SourceRouting_Side = 3,
    Zr5SourceRouting_Own = 4,        // the loudspeaker's own channel by its switch
    Zr5Source_RightSwitch = 0x08,
    Zr5Source_SendMask = 0x77,
};

// ----------------------------------------------------------------- [Values]
enum : u8
{
    Zr5Query_FwValue = 0x00,       // [Bn 5F 00] asks one loudspeaker
    Zr5Query_CountValue = 0x7F,    // [BD 5F 7F] counts the ring
    Zr5Query_BuildValue = 0x00,    // [Bn 5D 00]
    Zr5HWSlave_Announce = 0x01,    // [B0 70 01]
    Zr5SyncCmd_Close = 0x00,       // [B0 77 00] ends the sync
    Zr5Defaults_Factory = 1,
    Zr5Defaults_Changed = 2,
    Zr5EEUnlock_Lock = 0x00,
    Zr5HWDisplay_Source = 1,
    Zr5HWDisplay_Volume = 2,
    Zr5HWDisplay_Off = 3,
    Zr5HWMuteDim_Mute = 0x01,
    Zr5HWMuteDim_Dim = 0x02,
    Zr5HWMuteDim_DimLevel2 = 0x04,
    Zr5HWMuteDim_ButtonIsDim = 0x08,
};

// Fixed values the loudspeaker firmware and this system agree on: the guard
// that unlocks EEPROM access, the bootloader entry request and the restart
// request. They are this system's choice.
enum : u8
{
    Zr5EEUnlock_Guard = 0x5A,
    Zr5Upload_Entry = 0x55,
    Zr5Reboot_Value = 0x2A,
    Zr5LegacyBoot_Entry = 0x3C, // with controller 0x57: the old bootloader's transfer mode
};

// The three-byte System Exclusive manufacturer identifier that wraps the
// bootloader's packets, and the device byte behind it. Also this system's
// choice.
inline constexpr u8 gZr5SysexManufacturer[3] = {0x00, 0x3A, 0x5C};
enum : u8
{
    Zr5Sysex_Device = 0x0B,
};
