// linux_orvik_startup.h: processor features and the paths of the user
// data, the resources and the executable, as start-up reads them.
//
// Contract: main thread, during start-up; the paths are written into
// buffers of the caller's.
#pragma once

#include "linux_orvik.h"

// [SECTION] Processor features
struct CpuidRegisters
{
    u32 eax, ebx, ecx, edx;
};

// What the identification instructions reported: the highest basic and
// extended leaves, leaves 1, 7 (subleaf 0) and 0x80000001, and XCR0 (read
// only when OSXSAVE is set).
struct CpuidReport
{
    u32 maxBasicLeaf;
    u32 maxExtendedLeaf;
    CpuidRegisters leaf1;
    CpuidRegisters leaf7;
    CpuidRegisters leaf80000001;
    u64 xcr0;
};

extern CpuInfo gCpuInfo;
CpuidReport linux_read_cpuid();
CpuInfo linux_decode_cpu_info(const CpuidReport* report);

// [SECTION] Paths
// The user data directory "<base>/orvik-audio/zr5-control" into the buffer:
// base is XDG_DATA_HOME when that is an absolute path, else HOME followed by
// "/.local/share" (HOME unset: "/home/unknown", logged). A result that does
// not fit is logged and gives the empty string; nothing is cut.
OA_String linux_build_user_path(char* buffer, u32 capacity, const char* xdgDataHome, const char* home);
// The resources directory: "<exe directory>/resources", where the build
// folder has it; when that is no directory but the installed layout's is
// (`installed`, relative to the executable's directory, e.g.
// "../share/zr5-control"), that one, written without its "..". With neither
// there, the first, unchecked. Into the buffer, NUL-terminated.
OA_String linux_build_resources_path(char* buffer, u32 capacity, OA_String exeDirectory, const char* installed);
// The executable's directory and name from the path of /proc/self/exe.
void linux_split_exe_path(LinuxState* state, PlatformApi* api);
