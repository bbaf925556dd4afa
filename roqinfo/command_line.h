// roqinfo's option table and the settings it fills.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/cli/cli.h"
#include "roqinfo/inspect.h"

struct RoqinfoOptions {
    std::vector<std::string> movies;  // the operands: one movie or several
    bool frames = false;
    bool check = false;
    bool check_all = false;          // "-check all": a line for every target
    Target check_target = Target::q3;
    std::string check_name;          // as given ("id3" stays "id3" in the messages)
    std::string dump_dir;
    bool range = false;
    uint64_t range_first = 0;
    uint64_t range_last = 0;
    std::string sound_path;
    std::string compare_clip;

    // Nothing but the summary is asked for.
    bool summary() const {
        return !frames && !check && dump_dir.empty() && sound_path.empty() && compare_clip.empty();
    }
};

const cli::Program<RoqinfoOptions>& roqinfo_program();

// Parses argv[1..]; a usage error also when no movie is named, when -range comes
// without -dump, or when several movies are given with an option that writes files.
cli::Parsed parse_roqinfo_command_line(const std::vector<std::string>& args, RoqinfoOptions* options);
