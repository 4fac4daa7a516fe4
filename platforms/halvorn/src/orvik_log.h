// orvik_log.h: the logger shared by all threads of the process, and the
// assertion lines that most code uses.
//
// Contract: every unit has its own `gLogger`, null until set; every logging
// call does nothing on a null logger. Assertions log one line at the assert
// level into "GLOBAL" and execution goes on; with no logger they do nothing.
#pragma once

#include <type_traits>

#include "orvik_types.h"

struct OA_Logger;

enum OA_LogLevel : u32
{
    OA_LogLevel_None = 0,
    OA_LogLevel_Debug = 1,
    OA_LogLevel_Note = 2,
    OA_LogLevel_Info = 3,
    OA_LogLevel_Danger = 4,
    OA_LogLevel_Deprecated = 5,
    OA_LogLevel_Warning = 6,
    OA_LogLevel_Error = 7,
    OA_LogLevel_Assert = 8,
    OA_LogLevel_Fatal = 9,
    OA_LogLevel_Silent = 10,
    OA_LogLevel_Log = 11,
};

#define ORVIK_LOG_GLOBAL_ID 0u

extern OA_Logger* gLogger;

void logger_logf_(OA_Logger* logger, u32 group, OA_LogLevel level, const char* file, u32 line,
                  const char* format, ...);

#define OA_LOG(group, level, ...) logger_logf_(gLogger, (group), (level), __FILE__, __LINE__, __VA_ARGS__)

// [SECTION] Assertions
// The message is "Assertion '<source text>' failed, <a> <op> <b>." with each
// value printed by a conversion of its type.
template <typename T> constexpr const char* oa_assert_format()
{
    if constexpr (std::is_floating_point_v<T>) return "Assertion '%s' failed, %f %s %f.";
    else if constexpr (std::is_signed_v<T> && sizeof(T) == 8) return "Assertion '%s' failed, %ld %s %ld.";
    else if constexpr (sizeof(T) == 8) return "Assertion '%s' failed, %lu %s %lu.";
    else if constexpr (std::is_signed_v<T> && sizeof(T) == 2) return "Assertion '%s' failed, %hd %s %hd.";
    else if constexpr (!std::is_signed_v<T> && sizeof(T) == 1) return "Assertion '%s' failed, %hhu %s %hhu.";
    else if constexpr (std::is_signed_v<T>) return "Assertion '%s' failed, %d %s %d.";
    else return "Assertion '%s' failed, %u %s %u.";
}

template <typename A, typename B>
void oa_assert_values(const char* file, u32 line, const char* text, const char* op, A a, B b)
{
    using C = std::conditional_t<std::is_pointer_v<A> || std::is_pointer_v<B>, u64,
                                 std::common_type_t<A, B>>;
    // Promote small types as the variadic call will; the format names the width.
    using P = std::conditional_t<std::is_floating_point_v<C>, f64,
              std::conditional_t<(sizeof(C) < 4), std::conditional_t<std::is_signed_v<C>, s32, u32>, C>>;
    logger_logf_(gLogger, ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Assert, file, line, oa_assert_format<C>(), text,
                 (P)(C)a, op, (P)(C)b);
}

#define OA_ASSERT(a, op, b) \
    (((a)op(b)) ? (void)0 : oa_assert_values(__FILE__, __LINE__, #a " " #op " " #b, #op, (a), (b)))

// Narrowing of a 64-bit count: both bounds are asserted, then it truncates.
#define OA_SAFE_TRUNCATE_U32(v) \
    (OA_ASSERT((s64)(v), <=, (s64)U32_MAX), OA_ASSERT((s64)(v), >=, OA_IMM_S64(0)), (u32)(v))
#define OA_SAFE_TRUNCATE_U16(v) \
    (OA_ASSERT((s64)(v), <=, (s64)U16_MAX), OA_ASSERT((s64)(v), >=, OA_IMM_S64(0)), (u16)(v))
#define OA_SAFE_TRUNCATE_U8(v) \
    (OA_ASSERT((s64)(v), <=, (s64)U8_MAX), OA_ASSERT((s64)(v), >=, OA_IMM_S64(0)), (u8)(v))
