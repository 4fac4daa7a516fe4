// linux_orvik_startup.cpp: processor features and the paths of the user
// data, the resources and the executable. The single-instance check and the
// trust in the directories have files of their own.
//
// [SECTION] Processor features
// [SECTION] Paths
#include <cpuid.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux_files.h"
#include "linux_log.h"
#include "linux_midi.h"
#include "linux_orvik_startup.h"
#include "orvik_platform_strings.h"
#include "orvik_strings.h"

// Reads what the processor reports in two steps, raw registers first and feature flags after, and
// builds the paths that start-up needs. The decoding works on the report alone, so it can run on a
// report filled in by hand. linux_split_exe_path produces the executable's directory that
// linux_build_resources_path expects as an argument. The directory, the name and the built paths
// are views into the LinuxState or the caller's buffer, and hold only while that memory stays
// unchanged.
CpuInfo gCpuInfo;
LinuxState gLinuxState;

// [SECTION] Processor features
static u64 linux_read_xcr0()
{
    u32 low, high;
    // ECX 0 selects XCR0, which comes back split over EDX:EAX. Without OSXSAVE the instruction
    // faults as an invalid opcode, so linux_read_cpuid tests that bit first.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return ((u64)high << 32) | low;
}

CpuidReport linux_read_cpuid()
{
    CpuidReport report = {};
    u32 a, b, c, d;
    __cpuid(0, a, b, c, d);
    report.maxBasicLeaf = a;
    __cpuid(0x80000000u, a, b, c, d);
    report.maxExtendedLeaf = a;
    // A leaf is read only when the reported maximum covers it, since Intel processors answer a
    // higher one with the data of their highest basic leaf. Skipped leaves stay zero and decode as
    // no features.
    if (report.maxBasicLeaf >= 1)
    {
        __cpuid_count(1, 0, a, b, c, d);
        report.leaf1 = CpuidRegisters{a, b, c, d};
    }
    if (report.maxBasicLeaf >= 7)
    {
        __cpuid_count(7, 0, a, b, c, d);
        report.leaf7 = CpuidRegisters{a, b, c, d};
    }
    if (report.maxExtendedLeaf >= 0x80000001u)
    {
        __cpuid_count(0x80000001u, 0, a, b, c, d);
        report.leaf80000001 = CpuidRegisters{a, b, c, d};
    }
    if (report.leaf1.ecx & (1u << 27)) report.xcr0 = linux_read_xcr0();
    return report;
}

static u32 bit_of(u32 value, u32 bit) { return (value >> bit) & 1u; }

CpuInfo linux_decode_cpu_info(const CpuidReport* report)
{
    CpuInfo info = {};
    u32 osxsave = 0;
    if (report->maxBasicLeaf >= 1)
    {
        const CpuidRegisters& r = report->leaf1;
        info.simdFlags |= bit_of(r.edx, 25) * CpuSimd_SSE;
        info.simdFlags |= bit_of(r.edx, 26) * CpuSimd_SSE2;
        info.simdFlags |= bit_of(r.ecx, 0) * CpuSimd_SSE3;
        info.simdFlags |= bit_of(r.ecx, 9) * CpuSimd_SSSE3;
        info.simdFlags |= bit_of(r.ecx, 19) * CpuSimd_SSE41;
        info.simdFlags |= bit_of(r.ecx, 20) * CpuSimd_SSE42;
        info.simdFlags |= bit_of(r.ecx, 28) * CpuSimd_AVX;
        info.extensionFlags |= bit_of(r.ecx, 25) * CpuExtension_AES;
        info.extensionFlags |= bit_of(r.ecx, 12) * CpuExtension_FMA;
        info.extensionFlags |= bit_of(r.ecx, 1) * CpuExtension_CarrylessMultiply;
        osxsave = bit_of(r.ecx, 27);
    }
    if (report->maxBasicLeaf >= 7)
    {
        u32 b = report->leaf7.ebx;
        info.simdFlags |= bit_of(b, 5) * CpuSimd_AVX2;
        info.simdFlags |= bit_of(b, 16) * CpuSimd_AVX512F;
        info.simdFlags |= bit_of(b, 28) * CpuSimd_AVX512CD;
        info.simdFlags |= bit_of(b, 26) * CpuSimd_AVX512PF;
        info.simdFlags |= bit_of(b, 27) * CpuSimd_AVX512ER;
        info.simdFlags |= bit_of(b, 31) * CpuSimd_AVX512VL;
        info.simdFlags |= bit_of(b, 30) * CpuSimd_AVX512BW;
        info.simdFlags |= bit_of(b, 17) * CpuSimd_AVX512DQ;
        info.simdFlags |= bit_of(b, 21) * CpuSimd_AVX512IFMA;
        info.simdFlags |= bit_of(b, 1) * CpuSimd_AVX512Prefetch;
        info.extensionFlags |= bit_of(b, 29) * CpuExtension_SHA;
    }
    if (report->maxExtendedLeaf >= 0x80000001u)
    {
        u32 c = report->leaf80000001.ecx;
        info.simdFlags |= bit_of(c, 6) * CpuSimd_SSE4a;
        info.extensionFlags |= bit_of(c, 16) * CpuExtension_FMA4;
    }

    const u32 avx512Bits = 0x3FE00u; // bits 9 to 17
    const u32 avxBits = CpuSimd_AVX | CpuSimd_AVX2;
    // The processor having AVX is not enough: the system must also keep the wide registers across
    // context switches, which XCR0 shows. An XCR0 of 0x7 has bits 1 and 2 but lacks 5 to 7, so the
    // AVX-512 flags go while AVX and AVX2 stay; 0xE7 keeps both groups.
    if (osxsave)
    {
        if (info.simdFlags & (avxBits | CpuSimd_AVX512F))
        {
            u64 xcr0 = report->xcr0;
            const u64 avx512State = (1u << 1) | (1u << 2) | (1u << 5) | (1u << 6) | (1u << 7);
            if ((info.simdFlags & CpuSimd_AVX512F) && (xcr0 & avx512State) != avx512State)
                info.simdFlags &= ~avx512Bits;
            const u64 avxState = (1u << 1) | (1u << 2);
            if ((info.simdFlags & avxBits) && (xcr0 & avxState) != avxState) info.simdFlags &= ~avxBits;
        }
    }
    else
    {
        info.simdFlags &= ~(avxBits | avx512Bits);
    }
    return info;
}

// [SECTION] Paths
OA_String linux_build_user_path(char* buffer, u32 capacity, const char* xdgDataHome, const char* home)
{
    OA_String result = {0, (u8*)buffer};
    int length;
    // An empty or relative XDG_DATA_HOME is invalid and must be ignored.
    if (xdgDataHome && xdgDataHome[0] == '/')
    {
        length = snprintf(buffer, capacity, "%s/orvik-audio/%s", xdgDataHome, "zr5-control");
    }
    else
    {
        if (!home)
        {
            OA_LOG(gSystemLog, OA_LogLevel_Error, "$HOME variable not set, defaulting to /home/unknown!!!");
            home = "/home/unknown";
        }
        length = snprintf(buffer, capacity, "%s/.local/share/orvik-audio/%s", home, "zr5-control");
    }
    // snprintf returns the length the whole path needs without its NUL, so a length equal to the
    // capacity is already too long. With "/d" as XDG_DATA_HOME the path has 26 characters and
    // needs a capacity of 27.
    if (length < 0 || (u32)length >= capacity)
    {
        OA_LOG(gSystemLog, OA_LogLevel_Error, "The user data path is too long for its %u bytes.", capacity);
        if (capacity) buffer[0] = 0;
        return result;
    }
    result.size = (u32)length;
    return result;
}

OA_String linux_build_resources_path(char* buffer, u32 capacity, OA_String exeDirectory, const char* installed)
{
    OA_String beside = stringf(capacity, (u8*)buffer, "%S/resources", exeDirectory);
    struct stat info;
    if (!installed || (stat(buffer, &info) == 0 && S_ISDIR(info.st_mode))) return beside;

    // Each leading ".." of the installed path takes the last component off
    // the executable's directory, so that the path holds none.
    u32 base = exeDirectory.size;
    // For "/usr/bin" and "../share/zr5-control", base goes from 8 back to 5, then past the slash
    // to 4, leaving "/usr" and "share/zr5-control". At the root base stays 0, so a further ".."
    // changes nothing.
    const char* rest = installed;
    while (rest[0] == '.' && rest[1] == '.' && (rest[2] == '/' || rest[2] == 0))
    {
        while (base > 0 && exeDirectory.data[base - 1] != '/') --base;
        if (base > 0) --base;
        rest += rest[2] ? 3 : 2;
    }
    // Built apart from the buffer, because `beside` points into it and is still the answer if the
    // candidate does not fit or is no directory.
    char candidate[LINUX_PATH_CAPACITY];
    // The precision is needed because the directory need not end in a NUL: from
    // linux_split_exe_path it is followed by the slash and the name.
    int length = snprintf(candidate, sizeof(candidate), "%.*s/%s", (int)base, (const char*)exeDirectory.data, rest);
    if (length < 0 || (u32)length >= sizeof(candidate) || (u32)length >= capacity) return beside;
    if (stat(candidate, &info) != 0 || !S_ISDIR(info.st_mode)) return beside;
    memcpy(buffer, candidate, (size_t)length + 1);
    return OA_String{(u32)length, (u8*)buffer};
}

void linux_split_exe_path(LinuxState* state, PlatformApi* api)
{
    // readlink adds no NUL, so one byte is held back for it. On failure the length becomes 0, and
    // directory and name both come out empty.
    ssize_t length = readlink("/proc/self/exe", state->exeFilename, sizeof(state->exeFilename) - 1);
    if (length < 0) length = 0;
    state->exeFilename[length] = 0;
    char* slash = strrchr(state->exeFilename, '/');
    state->onePastLastExeFilenameSlash = slash ? slash + 1 : state->exeFilename;
    api->pathSeparator = OA_STR("/");
    gPathSeparator = api->pathSeparator;
    // For "/usr/bin/app" the slash is at 8, so the directory is the first 8 characters and the
    // name the 12 - 9 = 3 after the slash. An executable directly under the root gives an empty
    // directory.
    u64 directoryLength = slash ? (u64)(slash - state->exeFilename) : 0;
    api->exeDirectory = OA_String{OA_SAFE_TRUNCATE_U32(directoryLength), (u8*)state->exeFilename};
    u64 nameLength = (u64)length - (u64)(state->onePastLastExeFilenameSlash - state->exeFilename);
    api->exeName = OA_String{OA_SAFE_TRUNCATE_U32(nameLength), (u8*)state->onePastLastExeFilenameSlash};
}
