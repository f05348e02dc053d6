// The command line of zeb-orna-emu.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/zeb_orna.h"

namespace zeb_emu {

enum class Mode {
    kUhid,      // devices through /dev/uhid
    kGadget,    // devices through a USB gadget on configfs
    kContents,  // write the model's region contents to two files and exit
};

// What the host sees of each device.
struct Identity {
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::string product;
};

struct Options {
    Mode mode = Mode::kUhid;
    Identity identity;
    std::uint32_t devices = 1;
    std::string userImage;
    std::string debugImage;
    std::vector<zeb_device::Fault> faults;
    std::uint32_t replyLatencyUs = 0;
    std::string statsPath;
    bool verbose = false;
    // Mode::kContents only: where the two regions go.
    std::string userOut;
    std::string debugOut;
};

struct ParseResult {
    enum class Kind { kRun, kHelp, kError };
    Kind kind = Kind::kError;
    Options options;
    std::string error;
};

// Parses the arguments after the program name.
ParseResult ParseOptions(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace zeb_emu
