// zr5_hardware_remote.h: the model of the hardware remote unit on the ring
// and the one-byte atomic the loudspeaker model is made of.
//
// The handler thread writes the unit's state as the unit and the ring
// confirm it; the interface thread reads it without a lock every frame and,
// while no unit is present, seeds four fields from the preset. Every byte is
// an atomic with relaxed order, so neither thread ever reads a torn value
// and neither loses the other's store.
#pragma once

#include <atomic>

#include "orvik_types.h"

// A u8 that both threads may touch: loads and stores are relaxed atomics;
// copying copies the value. Read-modify-write goes through fetch_and,
// fetch_or and compare_exchange only, so no compound operator hides a lost
// update.
struct Zr5AtomicU8
{
    std::atomic<u8> value;

    constexpr Zr5AtomicU8(u8 v = 0) : value(v) {}
    Zr5AtomicU8(const Zr5AtomicU8& other) : value(other.load()) {}
    Zr5AtomicU8& operator=(const Zr5AtomicU8& other)
    {
        store(other.load());
        return *this;
    }
    Zr5AtomicU8& operator=(u8 v)
    {
        store(v);
        return *this;
    }
    operator u8() const { return load(); }
    u8 load() const { return value.load(std::memory_order_relaxed); }
    void store(u8 v) { value.store(v, std::memory_order_relaxed); }
    u8 fetch_and(u8 mask) { return value.fetch_and(mask, std::memory_order_relaxed); }
    u8 fetch_or(u8 bits) { return value.fetch_or(bits, std::memory_order_relaxed); }
    // On failure `expected` takes the value found.
    bool compare_exchange(u8& expected, u8 desired)
    {
        return value.compare_exchange_weak(expected, desired, std::memory_order_relaxed);
    }
};
static_assert(sizeof(Zr5AtomicU8) == 1, "one byte per model field");

// The remote unit's state as last sent to or reported by it.
struct Zr5HardwareRemote
{
    Zr5AtomicU8 slave;           // HWSlave 0x70
    Zr5AtomicU8 volume;          // HWVolume 0x71
    Zr5AtomicU8 zeroCalibration; // HWZeroCalibration 0x72: code of the selected reference level
    Zr5AtomicU8 displayType;     // HWDisplayType 0x73: 1 source, 2 volume, 3 off
    Zr5AtomicU8 source;          // HWSource 0x74: index 0..4, 11 none yet
    Zr5AtomicU8 muteDim;         // HWMuteDim 0x75 bits
    Zr5AtomicU8 brightness;      // HWBrightness 0x76
    Zr5AtomicU8 present;         // 1 once a unit has shown itself on the ring
};

// The field a remote controller (0x70..0x76) writes; null for any other.
Zr5AtomicU8* zr5_remote_field(Zr5HardwareRemote* remote, u32 controller);
