// linux_process_environment.cpp: the environment a child program gets:
// the library path named for children, and for a dialog program a locale
// whose character set is UTF-8.
#include "linux_process.h"

#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include "orvik_log.h"
#include "orvik_strings.h"

// A run that loads stand-in libraries for this program alone names here the
// library path its children get in place of this program's own (empty:
// none), so that the desktop's programs load their own libraries.
#define PROCESS_CHILD_LIBRARY_PATH "ZR5_CHILD_LD_LIBRARY_PATH"
#define PROCESS_LOCALE_NAME_CAPACITY 128u

extern char** environ;

// The value of NAME in an entry "NAME=value"; null for another name.
static const char* process_entry_value(const char* entry, const char* name)
{
    size_t length = strlen(name);
    return strncmp(entry, name, length) == 0 && entry[length] == '=' ? entry + length + 1 : nullptr;
}

static const char* process_nonempty_variable(const char* name)
{
    const char* value = getenv(name);
    return value && value[0] ? value : nullptr;
}

static b32 process_locale_is_utf8(const char* name)
{
    // An empty name would ask the environment again; no name is "C".
    if (!name || !name[0]) return 0;
    locale_t locale = newlocale(LC_CTYPE_MASK, name, (locale_t)0);
    if (!locale) return 0;
    const char* codeset = nl_langinfo_l(CODESET, locale);
    b32 utf8 = codeset && strcmp(codeset, "UTF-8") == 0;
    freelocale(locale);
    return utf8;
}

// Dialog programs hand back the chosen path in their locale's character
// set: in one that is not UTF-8 (C, a Latin-1 locale, one not installed)
// a name with "é" comes back as another, missing file. The inherited
// character set when it is UTF-8; else the user's language in its UTF-8
// form where that is installed; else C.UTF-8. 0 when nothing need change;
// else *variable is LC_CTYPE, or LC_ALL where that rules or where the
// environment names a locale that is not installed (the program would then
// take none of it, its character set included).
static b32 process_dialog_locale(char* chosen, const char** variable)
{
    const char* all = process_nonempty_variable("LC_ALL");
    const char* ctype = all ? all : process_nonempty_variable("LC_CTYPE");
    if (!ctype) ctype = process_nonempty_variable("LANG");
    if (process_locale_is_utf8(ctype)) return 0;
    *variable = "LC_ALL";
    if (!all)
    {
        locale_t rest = newlocale(LC_ALL_MASK & ~LC_CTYPE_MASK, "", (locale_t)0);
        if (rest)
        {
            *variable = "LC_CTYPE";
            freelocale(rest);
        }
    }

    strcpy(chosen, "C.UTF-8");
    if (!ctype || strcmp(ctype, "C") == 0 || strcmp(ctype, "POSIX") == 0) return 1;
    // language[_territory][.codeset][@modifier]
    size_t language = strcspn(ctype, ".@");
    const char* modifier = strchr(ctype, '@');
    size_t modifierLength = modifier ? strlen(modifier) : 0;
    if (language == 0 || language + 6 + modifierLength + 1 > PROCESS_LOCALE_NAME_CAPACITY) return 1;
    char candidate[PROCESS_LOCALE_NAME_CAPACITY];
    memcpy(candidate, ctype, language);
    memcpy(candidate + language, ".UTF-8", 6);
    if (modifierLength) memcpy(candidate + language + 6, modifier, modifierLength);
    candidate[language + 6 + modifierLength] = 0;
    if (process_locale_is_utf8(candidate)) strcpy(chosen, candidate);
    return 1;
}


// "NAME=value" in the scratch memory; null when there is no room.
static char* process_entry(OA_MemoryArena* scratch, const char* name, const char* value)
{
    size_t nameSize = strlen(name), valueSize = strlen(value);
    char* entry = (char*)allocate_size_(scratch, nameSize + valueSize + 2, no_clear_alloc_info());
    if (!entry) return nullptr;
    memcpy(entry, name, nameSize);
    entry[nameSize] = '=';
    memcpy(entry + nameSize + 1, value, valueSize + 1);
    return entry;
}

// The environment a child gets: this program's, with the library path
// named for children and, for a dialog program, a UTF-8 locale. Null when
// that is this program's own as it stands, or when there is no memory for
// the copy (logged; the child then gets this program's own).
char** linux_child_environment(OA_MemoryArena* scratch, b32 dialogLocale)
{
    const char* libraryPath = getenv(PROCESS_CHILD_LIBRARY_PATH);
    char locale[PROCESS_LOCALE_NAME_CAPACITY];
    const char* localeVariable = nullptr;
    b32 fixLocale = dialogLocale && process_dialog_locale(locale, &localeVariable);
    if (!libraryPath && !fixLocale) return nullptr;

    u64 count = 0;
    for (char** entry = environ; entry && *entry; ++entry) ++count;
    char** result = (char**)allocate_size_(scratch, (count + 3) * sizeof(char*), no_clear_alloc_info());
    // An empty library path for children stands for none.
    b32 setLibraryPath = libraryPath && libraryPath[0];
    char* libraryEntry = setLibraryPath ? process_entry(scratch, "LD_LIBRARY_PATH", libraryPath) : nullptr;
    char* localeEntry = fixLocale ? process_entry(scratch, localeVariable, locale) : nullptr;
    if (!result || (setLibraryPath && !libraryEntry) || (fixLocale && !localeEntry))
    {
        OA_LOG(ORVIK_LOG_GLOBAL_ID, OA_LogLevel_Error, "No memory for the child's environment");
        return nullptr;
    }
    u64 used = 0;
    for (char** entry = environ; entry && *entry; ++entry)
    {
        if (process_entry_value(*entry, PROCESS_CHILD_LIBRARY_PATH)) continue;
        if (libraryPath && process_entry_value(*entry, "LD_LIBRARY_PATH")) continue;
        if (fixLocale && process_entry_value(*entry, localeVariable)) continue;
        result[used++] = *entry;
    }
    if (libraryEntry) result[used++] = libraryEntry;
    if (localeEntry) result[used++] = localeEntry;
    result[used] = nullptr;
    return result;
}
