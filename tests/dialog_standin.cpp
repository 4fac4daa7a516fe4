// dialog_standin.cpp: a stand-in for zenity, kdialog, xdg-open and which in
// the process tests. It acts by the name it was started under and the files
// of the directory in STANDIN_DIR:
//   writes <name>.args (the arguments, each followed by a NUL), <name>.cwd,
//   <name>.stdin ("eof" when standard input was at its end at once),
//   <name>.env (its environment, each entry followed by a NUL) and
//   <name>.codeset (the character set of the locale its environment gives);
//   with <name>.listfds present, writes <name>.fds (the open descriptors, one
//   a line) and <name>.std (where 0, 1 and 2 lead, one a line);
//   writes as many bytes to standard error as <name>.stderr says;
//   waits as many milliseconds as <name>.sleep says (a dialog left open);
//   copies <name>.<first argument>.out, else <name>.out, to standard output;
//   ends by the signal in <name>.signal, else with the status in
//   <name>.<first argument>.status, else in <name>.status.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

extern char** environ;

static std::string gDir;
static std::string gName;

static std::string config(const std::string& suffix) { return gDir + "/" + gName + "." + suffix; }

static bool read_file(const std::string& path, std::string* text)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    char buffer[65536];
    size_t got;
    text->clear();
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) text->append(buffer, got);
    fclose(file);
    return true;
}

static void write_file(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file) return;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

static void write_all(int fd, const char* data, size_t size)
{
    while (size)
    {
        ssize_t put = write(fd, data, size);
        if (put <= 0) return;
        data += put;
        size -= (size_t)put;
    }
}

int main(int argc, char** argv)
{
    const char* dir = getenv("STANDIN_DIR");
    if (!dir) return 99;
    gDir = dir;
    const char* slash = strrchr(argv[0], '/');
    gName = slash ? slash + 1 : argv[0];

    // Before anything of this program opens a descriptor.
    std::string descriptors, targets;
    bool listFds = access(config("listfds").c_str(), F_OK) == 0;
    if (listFds)
    {
        DIR* fds = opendir("/proc/self/fd");
        if (fds)
        {
            while (dirent* entry = readdir(fds))
            {
                if (entry->d_name[0] == '.') continue;
                if (atoi(entry->d_name) == dirfd(fds)) continue;
                descriptors += std::string(entry->d_name) + "\n";
            }
            closedir(fds);
        }
        for (int fd = 0; fd < 3; ++fd)
        {
            char link[64], target[4096];
            snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
            ssize_t got = readlink(link, target, sizeof(target) - 1);
            target[got > 0 ? got : 0] = 0;
            targets += std::string(target) + "\n";
        }
    }
    char byte;
    ssize_t got = read(0, &byte, 1);
    std::string input = got == 0 ? "eof" : got < 0 ? "error" : "data";

    std::string args;
    for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + std::string(1, '\0');
    write_file(config("args"), args);
    char cwd[4096];
    write_file(config("cwd"), getcwd(cwd, sizeof(cwd)) ? cwd : "");
    write_file(config("stdin"), input);
    std::string environment;
    for (char** entry = environ; *entry; ++entry) environment += std::string(*entry) + std::string(1, '\0');
    write_file(config("env"), environment);
    setlocale(LC_ALL, "");
    write_file(config("codeset"), nl_langinfo(CODESET));
    if (listFds)
    {
        write_file(config("fds"), descriptors);
        write_file(config("std"), targets);
    }

    std::string text;
    if (read_file(config("stderr"), &text))
    {
        long count = atol(text.c_str());
        std::string chunk(65536, 'e');
        while (count > 0)
        {
            size_t now = count < (long)chunk.size() ? (size_t)count : chunk.size();
            write_all(2, chunk.data(), now);
            count -= (long)now;
        }
    }
    if (read_file(config("sleep"), &text)) usleep((useconds_t)atol(text.c_str()) * 1000u);
    if ((argc > 1 && read_file(config(std::string(argv[1]) + ".out"), &text)) || read_file(config("out"), &text))
        write_all(1, text.data(), text.size());
    if (read_file(config("signal"), &text))
    {
        fflush(nullptr);
        signal(atoi(text.c_str()), SIG_DFL);
        raise(atoi(text.c_str()));
    }
    if ((argc > 1 && read_file(config(std::string(argv[1]) + ".status"), &text)) || read_file(config("status"), &text))
        return atoi(text.c_str());
    return 0;
}
