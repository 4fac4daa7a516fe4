// dir_snapshot.h: every entry under a directory, for a test that checks a
// run left it as it was (or changed only what it should).
#pragma once

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

// Each entry's bytes, directories with an empty text and a trailing '/';
// with `modes`, each text begins with the entry's mode (a link's own) and
// ':'. A link to a directory is not descended into.
inline void dir_snapshot(const std::string& dir, const std::string& prefix, std::map<std::string, std::string>* out,
                         bool modes = false)
{
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d))
    {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        std::string path = dir + "/" + e->d_name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) continue;
        std::string mode = modes ? std::to_string(info.st_mode) + ":" : std::string();
        if (S_ISDIR(info.st_mode))
        {
            (*out)[prefix + e->d_name + "/"] = mode;
            dir_snapshot(path, prefix + e->d_name + "/", out, modes);
            continue;
        }
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        (*out)[prefix + e->d_name] = mode + bytes.str();
    }
    closedir(d);
}
