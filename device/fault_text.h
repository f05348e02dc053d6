// The faults that the harnesses' input asks the device model for, by name,
// and their one parser: the simulated platform's scenario lines ("fault
// reply-code AT CODE") and zeb-orna-emu's options ("--reply-code AT:CODE")
// spell them alike, and refuse them in the same words.
//
//   reply-code AT CODE   reply to request AT with reply code CODE (0 to 255)
//   silent AT            no reply to request AT
//   silent-from AT       no reply from request AT on
//   short AT BYTES       reply to request AT with BYTES bytes only (0 to 63)
//   vanish AT            vanish when request AT arrives
//
// AT counts requests from 1 (1 to 4294967295); numbers as in number.h.
#pragma once

#include <string>
#include <vector>

#include "device/zeb_orna.h"

namespace zeb_device {

// How an input writes a fault: `lead` comes first ("fault " or the option
// and a blank); the kind's name follows when `namesKind`; the fields are
// separated by `separator` and called `fields` in a message.
struct FaultSpelling {
    std::string lead;
    bool namesKind;
    char separator;
    const char* fields;
};

// Parses a fault of kind `kind` from `fields` (AT, then the value where the
// kind takes one) into *fault. Returns an empty string, or why not, naming
// the form: "AT of 'fault silent AT' must be a number from 1 to 4294967295,
// not '-1'".
std::string ParseFault(const FaultSpelling& spelling, const std::string& kind,
                       const std::vector<std::string>& fields, Fault* fault);

}  // namespace zeb_device
