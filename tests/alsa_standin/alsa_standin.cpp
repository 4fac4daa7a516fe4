// alsa_standin.cpp: a stand-in for ALSA's library for the tests, written
// from ALSA's public API: the card walk, the control device's raw MIDI
// queries and raw MIDI handles, over simulated cards (see alsa_standin.h).
// Handles are pipes: an input's poll descriptor is the read end its paired
// output writes into; an output's is the write end of a pipe whose read end
// the stand-in keeps. Hanging up closes the far end, so poll reports it.
#include "alsa_standin.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum
{
    Stream_Output = 0,
    Stream_Input = 1
};

struct Card
{
    int number;
    bool ctlFail;
};

struct Port
{
    int card, device, subdevice, stream;
    bool openFail, closeFail, infoFail, writeFail, hangUp, noPoll, pollFail;
    long writeMax;
    int loopCard, loopDevice, loopSubdevice; // -1: the same numbers
    std::string subdeviceName, deviceName;
};

struct Handle
{
    int card, device, subdevice, stream;
    int pollFd; // input: read end; output: write end
    int farFd; // input: write end (loopback); output: read end; -1 once hung up
};

typedef void ErrorHandler(const char* file, int line, const char* function, int err, const char* fmt, ...);

std::mutex gLock;
std::vector<Card> gCards;
std::vector<Port> gPorts;
std::vector<Handle*> gHandles;
ErrorHandler* gErrorHandler;
int gErrorCount;
AlsaStandinOutputHook* gOutputHook;
void* gOutputHookUser;

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

void parse_port_flags(Port* port, const std::string& flags)
{
    for (const std::string& flag : split(flags, ','))
    {
        if (flag == "openfail") port->openFail = true;
        else if (flag == "closefail") port->closeFail = true;
        else if (flag == "infofail") port->infoFail = true;
        else if (flag == "writefail") port->writeFail = true;
        else if (flag == "hangup") port->hangUp = true;
        else if (flag == "nopoll") port->noPoll = true;
        else if (flag == "pollfail") port->pollFail = true;
        else if (flag.rfind("writemax=", 0) == 0) port->writeMax = atol(flag.c_str() + 9);
        else if (flag.rfind("loop=", 0) == 0)
        {
            sscanf(flag.c_str() + 5, "%d:%d:%d", &port->loopCard, &port->loopDevice, &port->loopSubdevice);
        }
    }
}

Port* find_port(int card, int device, int subdevice, int stream)
{
    for (Port& port : gPorts)
    {
        if (port.card == card && port.device == device && port.subdevice == subdevice && port.stream == stream)
            return &port;
    }
    return nullptr;
}

void hang_up(Handle* handle)
{
    if (handle->farFd >= 0)
    {
        close(handle->farFd);
        handle->farFd = -1;
    }
}

void load_devices_locked()
{
    gCards.clear();
    gPorts.clear();
    const char* path = getenv(ALSA_STANDIN_DEVICES_ENV);
    FILE* file = path ? fopen(path, "r") : nullptr;
    if (file)
    {
        char line[4096];
        while (fgets(line, sizeof(line), file))
        {
            std::string text(line);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            if (text.empty() || text[0] == '#') continue;
            std::vector<std::string> f = split(text, '|');
            if (f[0] == "card" && f.size() >= 2)
            {
                Card card = {atoi(f[1].c_str()), f.size() >= 3 && f[2].find("ctlfail") != std::string::npos};
                gCards.push_back(card);
            }
            else if (f[0] == "port" && f.size() >= 7)
            {
                Port port = {};
                port.card = atoi(f[1].c_str());
                port.device = atoi(f[2].c_str());
                port.subdevice = atoi(f[3].c_str());
                port.writeMax = -1;
                port.loopCard = port.loopDevice = port.loopSubdevice = -1;
                parse_port_flags(&port, f[5]);
                port.subdeviceName = f[6];
                port.deviceName = f.size() >= 8 ? f[7] : f[6];
                if (f[4] == "in" || f[4] == "both")
                {
                    port.stream = Stream_Input;
                    gPorts.push_back(port);
                }
                if (f[4] == "out" || f[4] == "both")
                {
                    port.stream = Stream_Output;
                    gPorts.push_back(port);
                }
            }
        }
        fclose(file);
    }
    // Devices that went away, or were told to, hang up their open handles.
    for (Handle* handle : gHandles)
    {
        Port* port = find_port(handle->card, handle->device, handle->subdevice, handle->stream);
        if (!port || port->hangUp) hang_up(handle);
    }
}

bool card_exists_locked(int number)
{
    for (const Card& card : gCards)
        if (card.number == number) return true;
    for (const Port& port : gPorts)
        if (port.card == number) return true;
    return false;
}

Handle* open_input_locked(int card, int device, int subdevice)
{
    for (Handle* handle : gHandles)
    {
        if (handle->stream == Stream_Input && handle->card == card && handle->device == device &&
            handle->subdevice == subdevice)
            return handle;
    }
    return nullptr;
}

// Passed on as ALSA does: a C format with its arguments.
#define STANDIN_REPORT(err, ...)                                                      \
    do                                                                                \
    {                                                                                 \
        ++gErrorCount;                                                                \
        if (gErrorHandler) gErrorHandler(__FILE__, __LINE__, __func__, err, __VA_ARGS__); \
    } while (0)

} // namespace

// The opaque records of the API.
struct StandinCtl
{
    int card;
};

struct StandinRawmidiInfo
{
    unsigned device;
    unsigned subdevice;
    int stream;
    int card;
    unsigned subdevicesCount;
    char name[512];
    char subname[512];
};

// [SECTION] Errors and cards
STANDIN_EXPORT const char* snd_strerror(int errnum)
{
    return strerror(errnum < 0 ? -errnum : errnum);
}

STANDIN_EXPORT int snd_lib_error_set_handler(ErrorHandler* handler)
{
    std::lock_guard<std::mutex> guard(gLock);
    gErrorHandler = handler;
    return 0;
}

STANDIN_EXPORT int snd_card_next(int* card)
{
    if (!card) return -EINVAL;
    std::lock_guard<std::mutex> guard(gLock);
    if (*card < 0) load_devices_locked();
    int next = -1;
    auto consider = [&](int number) {
        if (number > *card && (next < 0 || number < next)) next = number;
    };
    for (const Card& c : gCards) consider(c.number);
    for (const Port& p : gPorts) consider(p.card);
    *card = next;
    return 0;
}

STANDIN_EXPORT int snd_card_get_name(int card, char** name)
{
    char text[64];
    snprintf(text, sizeof(text), "Stand-in %d", card);
    *name = strdup(text);
    return 0;
}

STANDIN_EXPORT int snd_card_get_longname(int card, char** name)
{
    return snd_card_get_name(card, name);
}

// [SECTION] Control device
STANDIN_EXPORT int snd_ctl_open(StandinCtl** ctl, const char* name, int mode)
{
    (void)mode;
    int card = -1;
    if (!ctl || !name || sscanf(name, "hw:%d", &card) != 1) return -EINVAL;
    std::lock_guard<std::mutex> guard(gLock);
    if (!card_exists_locked(card)) return -ENODEV;
    for (const Card& c : gCards)
        if (c.number == card && c.ctlFail) return -EACCES;
    *ctl = new StandinCtl{card};
    return 0;
}

STANDIN_EXPORT int snd_ctl_close(StandinCtl* ctl)
{
    delete ctl;
    return 0;
}

STANDIN_EXPORT int snd_ctl_rawmidi_next_device(StandinCtl* ctl, int* device)
{
    std::lock_guard<std::mutex> guard(gLock);
    int next = -1;
    for (const Port& p : gPorts)
    {
        if (p.card == ctl->card && p.device > *device && (next < 0 || p.device < next)) next = p.device;
    }
    *device = next;
    return 0;
}

STANDIN_EXPORT int snd_ctl_rawmidi_info(StandinCtl* ctl, StandinRawmidiInfo* info)
{
    std::lock_guard<std::mutex> guard(gLock);
    Port* port = find_port(ctl->card, (int)info->device, (int)info->subdevice, info->stream);
    if (!port || port->infoFail) return -ENXIO;
    unsigned count = 0;
    for (const Port& p : gPorts)
    {
        if (p.card == port->card && p.device == port->device && p.stream == port->stream)
            count = std::max(count, (unsigned)p.subdevice + 1);
    }
    info->card = ctl->card;
    info->subdevicesCount = count;
    snprintf(info->name, sizeof(info->name), "%s", port->deviceName.c_str());
    snprintf(info->subname, sizeof(info->subname), "%s", port->subdeviceName.c_str());
    return 0;
}

// [SECTION] Raw MIDI info records
STANDIN_EXPORT size_t snd_rawmidi_info_sizeof(void)
{
    return sizeof(StandinRawmidiInfo);
}
STANDIN_EXPORT const char* snd_rawmidi_info_get_name(const StandinRawmidiInfo* info)
{
    return info->name;
}
STANDIN_EXPORT unsigned int snd_rawmidi_info_get_subdevices_count(const StandinRawmidiInfo* info)
{
    return info->subdevicesCount;
}
STANDIN_EXPORT const char* snd_rawmidi_info_get_subdevice_name(const StandinRawmidiInfo* info)
{
    return info->subname;
}
STANDIN_EXPORT void snd_rawmidi_info_set_device(StandinRawmidiInfo* info, unsigned int device)
{
    info->device = device;
}
STANDIN_EXPORT void snd_rawmidi_info_set_subdevice(StandinRawmidiInfo* info, unsigned int subdevice)
{
    info->subdevice = subdevice;
}
STANDIN_EXPORT void snd_rawmidi_info_set_stream(StandinRawmidiInfo* info, int stream)
{
    info->stream = stream;
}

// [SECTION] Raw MIDI handles
STANDIN_EXPORT int snd_rawmidi_open(Handle** input, Handle** output, const char* name, int mode)
{
    int card, device, subdevice;
    if ((!input) == (!output) || !name || sscanf(name, "hw:%d,%d,%d", &card, &device, &subdevice) != 3)
        return -EINVAL;
    int stream = input ? Stream_Input : Stream_Output;
    std::lock_guard<std::mutex> guard(gLock);
    Port* port = find_port(card, device, subdevice, stream);
    if (!port)
    {
        STANDIN_REPORT(-ENODEV, "Cannot open rawmidi %s, no such subdevice (stream %d)", name, stream);
        return -ENODEV;
    }
    bool busy = false;
    for (Handle* h : gHandles)
    {
        if (h->card == card && h->device == device && h->subdevice == subdevice && h->stream == stream) busy = true;
    }
    if (port->openFail || busy)
    {
        STANDIN_REPORT(-EBUSY, "Cannot open rawmidi %s, 100%% busy (stream %d)", name, stream);
        return -EBUSY;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -errno;
    Handle* handle = new Handle{card, device, subdevice, stream, -1, -1};
    handle->pollFd = stream == Stream_Input ? fds[0] : fds[1];
    handle->farFd = stream == Stream_Input ? fds[1] : fds[0];
    fcntl(handle->farFd, F_SETFL, O_NONBLOCK);
    if (mode & 0x0002) fcntl(handle->pollFd, F_SETFL, O_NONBLOCK);
    if (port->hangUp) hang_up(handle);
    gHandles.push_back(handle);
    if (input) *input = handle;
    else *output = handle;
    return 0;
}

STANDIN_EXPORT int snd_rawmidi_close(Handle* handle)
{
    if (!handle) return -EINVAL;
    std::lock_guard<std::mutex> guard(gLock);
    Port* port = find_port(handle->card, handle->device, handle->subdevice, handle->stream);
    if (port && port->closeFail)
    {
        errno = EIO;
        STANDIN_REPORT(-EIO, "Cannot close rawmidi hw:%d,%d,%d: %m", handle->card, handle->device,
                       handle->subdevice);
        return -EIO;
    }
    // The far end first: a thread waiting on the descriptor wakes up.
    hang_up(handle);
    close(handle->pollFd);
    gHandles.erase(std::remove(gHandles.begin(), gHandles.end(), handle), gHandles.end());
    delete handle;
    return 0;
}

STANDIN_EXPORT ssize_t snd_rawmidi_write(Handle* handle, const void* buffer, size_t size)
{
    int card, device, subdevice;
    {
        std::lock_guard<std::mutex> guard(gLock);
        if (handle->stream != Stream_Output) return -EINVAL;
        if (handle->farFd < 0) return -ENODEV;
        Port* port = find_port(handle->card, handle->device, handle->subdevice, handle->stream);
        if (!port) return -ENODEV;
        if (port->writeFail) return -EIO;
        if (port->writeMax >= 0) size = std::min(size, (size_t)port->writeMax);
        card = port->loopCard >= 0 ? port->loopCard : port->card;
        device = port->loopCard >= 0 ? port->loopDevice : port->device;
        subdevice = port->loopCard >= 0 ? port->loopSubdevice : port->subdevice;
        if (!gOutputHook)
        {
            Handle* target = open_input_locked(card, device, subdevice);
            if (!target || size == 0) return (ssize_t)size;
            if (target->farFd < 0) return (ssize_t)size;
            ssize_t written = write(target->farFd, buffer, size);
            if (written < 0) return errno == EAGAIN ? -EAGAIN : -errno;
            return written;
        }
    }
    size_t taken = gOutputHook(gOutputHookUser, handle->card, handle->device, handle->subdevice,
                               (const unsigned char*)buffer, size);
    return (ssize_t)std::min(taken, size);
}

STANDIN_EXPORT ssize_t snd_rawmidi_read(Handle* handle, void* buffer, size_t size)
{
    if (handle->stream != Stream_Input) return -EINVAL;
    ssize_t result = read(handle->pollFd, buffer, size);
    if (result > 0) return result;
    if (result == 0) return -ENODEV; // the writer hung up
    return -errno;
}

STANDIN_EXPORT int snd_rawmidi_nonblock(Handle* handle, int nonblock)
{
    int flags = fcntl(handle->pollFd, F_GETFL);
    if (flags < 0) return -errno;
    flags = nonblock ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(handle->pollFd, F_SETFL, flags) < 0 ? -errno : 0;
}

STANDIN_EXPORT int snd_rawmidi_poll_descriptors_count(Handle* handle)
{
    std::lock_guard<std::mutex> guard(gLock);
    Port* port = find_port(handle->card, handle->device, handle->subdevice, handle->stream);
    return port && port->noPoll ? 0 : 1;
}

STANDIN_EXPORT int snd_rawmidi_poll_descriptors(Handle* handle, struct pollfd* pfds, unsigned int space)
{
    std::lock_guard<std::mutex> guard(gLock);
    Port* port = find_port(handle->card, handle->device, handle->subdevice, handle->stream);
    if (port && port->pollFail) return -EIO;
    if (space < 1) return 0;
    pfds[0].fd = handle->pollFd;
    pfds[0].events = handle->stream == Stream_Input ? POLLIN : POLLOUT;
    pfds[0].revents = 0;
    return 1;
}

#ifndef ALSA_STANDIN_PARTIAL
// Left out of the partial build, which stands for an incomplete library.
STANDIN_EXPORT int snd_rawmidi_poll_descriptors_revents(Handle* handle, struct pollfd* pfds, unsigned int nfds,
                                                        unsigned short* revents)
{
    (void)handle;
    if (nfds < 1 || !revents) return -EINVAL;
    *revents = (unsigned short)pfds[0].revents;
    return 0;
}
#endif

// [SECTION] Control of the stand-in
STANDIN_EXPORT int alsa_standin_reload(void)
{
    std::lock_guard<std::mutex> guard(gLock);
    load_devices_locked();
    return (int)gPorts.size();
}

STANDIN_EXPORT void alsa_standin_set_output_hook(AlsaStandinOutputHook* hook, void* user)
{
    std::lock_guard<std::mutex> guard(gLock);
    gOutputHook = hook;
    gOutputHookUser = user;
}

STANDIN_EXPORT long alsa_standin_inject(int card, int device, int subdevice, const void* data, size_t size)
{
    std::lock_guard<std::mutex> guard(gLock);
    Handle* target = open_input_locked(card, device, subdevice);
    if (!target || target->farFd < 0) return -1;
    ssize_t written = write(target->farFd, data, size);
    return written < 0 ? 0 : (long)written;
}

STANDIN_EXPORT int alsa_standin_open_handle_count(void)
{
    std::lock_guard<std::mutex> guard(gLock);
    return (int)gHandles.size();
}

STANDIN_EXPORT void alsa_standin_hang_up(int card, int device, int subdevice, int stream)
{
    std::lock_guard<std::mutex> guard(gLock);
    for (Handle* handle : gHandles)
    {
        if (handle->card == card && handle->device == device && handle->subdevice == subdevice &&
            handle->stream == stream)
            hang_up(handle);
    }
}

STANDIN_EXPORT int alsa_standin_error_count(void)
{
    std::lock_guard<std::mutex> guard(gLock);
    return gErrorCount;
}
