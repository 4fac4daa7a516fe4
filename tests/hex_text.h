// hex_text.h: Intel HEX text built by hand for the tests and benchmarks of
// the HEX reader and the update flows.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "orvik_types.h"

// One record, checksum made here.
inline std::string hex_record(u32 address, u32 type, const std::vector<u8>& data)
{
    std::vector<u8> bytes = {(u8)data.size(), (u8)(address >> 8), (u8)address, (u8)type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    u32 sum = 0;
    for (u8 b : bytes) sum += b;
    bytes.push_back((u8)(0x100 - (sum & 0xFF)));
    std::string text = ":";
    char pair[3];
    for (u8 b : bytes) snprintf(pair, sizeof(pair), "%02X", b), text += pair;
    return text + "\n";
}
