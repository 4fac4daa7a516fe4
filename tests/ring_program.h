// ring_program.h: the whole program run against a simulated ring. The ALSA
// stand-in with the ring simulator inside it (alsa_standin_ring, found
// through ZR5_ALSA_RING_DIR) takes the place of ALSA's library; the files
// of one run live in a directory of their own:
//   devices  the stand-in's cards and ports (rewritten to plug or unplug)
//   ring     the ring's description, read once at the program's start
//   control  commands appended while the program runs (add 4, remove 2, ...)
//   record   what the simulator holds, rewritten as it changes
//   flash    the simulated bootloader's flash (64 KiB), when one runs
// See tests/ring_host/ring_host.cpp for the formats.
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "orvik_types.h"
#include "xvfb_fixture.h"

struct RingRecordSpeaker
{
    std::map<std::string, u32> fields;
    u32 operator[](const std::string& name) const
    {
        auto it = fields.find(name);
        return it == fields.end() ? 0xFFFFFFFFu : it->second;
    }
};

struct RingRecord
{
    bool valid = false;
    u32 commands = 0;
    u32 speakers = 0;
    bool remote = false;
    std::map<std::string, u32> remoteFields;
    std::vector<RingRecordSpeaker> speaker; // [0] is loudspeaker 1
    RingRecordSpeaker boot;                 // the simulated bootloader's loudspeaker, when one runs
    bool held = false;                      // the ring holds the program mid-sync
    u32 syncs = 0;                          // syncs that reached their end
    u32 sent = 0, received = 0;
};

inline RingRecord ring_parse_record(const std::string& text)
{
    RingRecord r;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "commands") words >> r.commands;
        else if (key == "speakers") words >> r.speakers;
        else if (key == "held") words >> r.held;
        else if (key == "syncs") words >> r.syncs;
        else if (key == "sent") words >> r.sent;
        else if (key == "received")
        {
            words >> r.received;
            r.valid = true; // the last line: the record is whole
        }
        else if (key == "boot")
        {
            u32 n;
            words >> n;
            std::string name;
            u32 value;
            r.boot.fields["speaker"] = n;
            while (words >> name >> value) r.boot.fields[name] = value;
        }
        else if (key == "remote" || key == "speaker")
        {
            std::map<std::string, u32> fields;
            if (key == "speaker")
            {
                u32 n;
                words >> n;
            }
            std::string name;
            u32 value;
            while (words >> name >> value) fields[name] = value;
            if (key == "remote")
            {
                r.remote = fields["present"] != 0;
                r.remoteFields = fields;
            }
            else
                r.speaker.push_back(RingRecordSpeaker{fields});
        }
    }
    return r;
}

struct RingProgram
{
    std::string dir;
    u32 controlLines = 0;
    u32 earlierAboveCeiling = 0; // counted by the runs before fresh_run

    // A fresh run directory with one card whose port bears `portName` and a
    // ring of `speakers` behind it (a remote unit after `remoteAfter`).
    bool prepare(const std::string& portName, u32 speakers, int remoteAfter = -1,
                 const std::vector<std::string>& extra = {})
    {
        dir = xvfb::make_temp_dir();
        if (dir.empty()) return false;
        plug(portName);
        std::ofstream ring(dir + "/ring");
        ring << "speakers " << speakers << "\nport 1 0 0\n";
        if (remoteAfter >= 0) ring << "remote " << remoteAfter << "\n";
        for (const std::string& line : extra) ring << line << "\n";
        std::ofstream(dir + "/control").flush();
        return true;
    }
    // The interface plugged in with its port name, or (empty name) pulled out.
    void plug(const std::string& portName)
    {
        std::ofstream devices(dir + "/devices", std::ios::trunc);
        if (!portName.empty()) devices << "card|1|\nport|1|0|0|both||" << portName << "|" << portName << "\n";
    }
    // Before the program starts again: the new ring host reads the control
    // file from its start and writes its own record.
    void fresh_run()
    {
        earlierAboveCeiling += above_ceiling(record());
        std::ofstream(dir + "/control", std::ios::trunc).flush();
        unlink((dir + "/record").c_str());
        controlLines = 0;
    }
    // The loudspeakers keep what they hold when the program ends: the next
    // run's ring starts with the registers of the last record.
    void keep_registers()
    {
        RingRecord last = record();
        std::ofstream ring(dir + "/ring", std::ios::app);
        static const char* const kKept[] = {"volume", "source",  "opMode",  "special",  "subState",
                                            "highPass", "subHighPass", "subDelay", "subGain", "balance",
                                            "led",    "anaSens", "lowShelf", "highShelf", "subInv"};
        for (size_t k = 0; k < last.speaker.size(); ++k)
            for (const char* name : kKept)
                if (last.speaker[k][name] != 0xFFFFFFFFu)
                    ring << "set " << k + 1 << " " << name << " " << last.speaker[k][name] << "\n";
    }
    void apply(std::vector<std::string>& env) const
    {
        const char* lib = getenv("ZR5_ALSA_RING_DIR");
        xvfb::set_variable(env, "LD_LIBRARY_PATH", lib ? lib : "");
        xvfb::set_variable(env, "ALSA_STANDIN_DEVICES", dir + "/devices");
        xvfb::set_variable(env, "ZR5_RING_SIM", dir + "/ring");
        xvfb::set_variable(env, "ZR5_RING_RECORD", dir + "/record");
        xvfb::set_variable(env, "ZR5_RING_CONTROL", dir + "/control");
        xvfb::set_variable(env, "ZR5_RING_FLASH", dir + "/flash");
    }
    // Settings that left a loudspeaker of the record on Analog above its
    // ceiling (a record without the count counts as one).
    static u32 above_ceiling(const RingRecord& r)
    {
        u32 n = 0;
        for (const RingRecordSpeaker& k : r.speaker) n += k["aboveCeiling"] == 0xFFFFFFFFu ? 1 : k["aboveCeiling"];
        return n;
    }
    // Loudspeakers of the record that play above the ceiling of what they
    // play (their input, gain and mix), as "n: volume > ceiling" lines.
    static std::string above_own_ceiling(const RingRecord& r)
    {
        std::string out;
        for (size_t k = 0; k < r.speaker.size(); ++k)
        {
            u32 volume = r.speaker[k]["volume"], ceiling = r.speaker[k]["ceiling"];
            if (volume == 0xFFFFFFFFu || ceiling == 0xFFFFFFFFu || volume > ceiling)
                out += std::to_string(k + 1) + ": " + std::to_string(volume) + " > " + std::to_string(ceiling) + "\n";
        }
        return out;
    }
    // The same over every run of the ring so far, the running one included.
    u32 above_ceiling_in_every_run() const { return earlierAboveCeiling + above_ceiling(record()); }
    RingRecord record() const
    {
        std::ifstream in(dir + "/record");
        std::stringstream text;
        text << in.rdbuf();
        return ring_parse_record(text.str());
    }
    // Polls the record until the condition holds; false after the timeout
    // (wall time).
    bool wait(const std::function<bool(const RingRecord&)>& condition, int timeoutMs, RingRecord* last = nullptr)
    {
        RingRecord r;
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (;;)
        {
            r = record();
            if (r.valid && condition(r))
            {
                if (last) *last = r;
                return true;
            }
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 > timeoutMs) break;
            xvfb::nap_ms(20);
        }
        if (last) *last = r;
        return false;
    }
    // One command for the running ring (or several, one a line, carried out
    // together); waits until it was carried out.
    bool control(const std::string& command, int timeoutMs = 5000)
    {
        {
            std::ofstream out(dir + "/control", std::ios::app);
            out << command << "\n";
        }
        controlLines += 1 + (u32)std::count(command.begin(), command.end(), '\n');
        u32 done = controlLines;
        return wait([done](const RingRecord& r) { return r.commands >= done; }, timeoutMs);
    }
    ~RingProgram()
    {
        if (!dir.empty()) system(("rm -rf '" + dir + "'").c_str());
    }
};
