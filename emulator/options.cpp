/*
 * Turns the argument list into a ParseResult that says run, show help or fail, and supplies the
 * usage text. ParseOptions takes the front end name first, then walks the remaining arguments from
 * left to right and returns at the first error, so one message is reported even when several
 * arguments are wrong. The helpers each check one kind of value and leave the wording or the
 * storing to it. Nothing is opened for writing here; output paths are only inspected.
 */
#include "emulator/options.h"

#include <sys/stat.h>

#include <optional>

#include "device/number.h"
#include "zeb_config.h"

namespace zeb_emu {

namespace {

using zeb_device::Fault;

// A decimal or 0x-hex number in [low, high], the whole text (device/number.h).
bool ParseNumber(const std::string& text, std::uint64_t low, std::uint64_t high,
                 std::uint64_t* value) {
    // *value is written on success only, so what the caller had there survives a rejected text.
    const std::optional<std::uint64_t> parsed = zeb_device::ParseNumber(text, low, high);
    if (!parsed) {
        return false;
    }
    *value = *parsed;
    return true;
}

// A file that is written at the end must not be a folder.
std::string CheckOutputFile(const std::string& option, const std::string& path) {
    struct stat info = {};
    if (path.empty()) {
        return option + " needs a file name";
    }
    // Only an existing folder is refused. When stat fails, for instance because the file does not
    // exist yet, the path is accepted.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return option + ": '" + path + "' is a folder, not a file";
    }
    // An empty string means no error; the callers test for that.
    return {};
}

// The options in this result are fresh defaults: whatever ParseOptions had gathered before the
// failure is dropped, so only kind and error carry meaning.
ParseResult Error(std::string message) {
    ParseResult result;
    result.kind = ParseResult::Kind::kError;
    result.error = std::move(message);
    return result;
}

// "K" or "K:VALUE" of a fault option.
bool ParseFault(Fault::Kind kind, const std::string& text, Fault* fault) {
    std::uint64_t at = 0;
    // Stays 0 for the kinds that take a bare K.
    std::uint64_t value = 0;
    if (kind == Fault::Kind::kReplyCode) {
        const std::size_t colon = text.find(':');
        // The npos test has to come first. Without it, colon + 1 would wrap to 0 and "7" would be
        // read as request 7 with code 7. With it, "3:0x10" gives at = 3 and value = 16.
        if (colon == std::string::npos || !ParseNumber(text.substr(0, colon), 1, 0xFFFFFFFF, &at) ||
            !ParseNumber(text.substr(colon + 1), 0, 0xFF, &value)) {
            return false;
        }
    } else if (!ParseNumber(text, 1, 0xFFFFFFFF, &at)) {
        return false;
    }
    *fault = Fault{kind, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(value)};
    return true;
}

}  // namespace

// The sizes, ranges and defaults named here are plain text, not built from the constants that
// ParseOptions uses, so a change to one has to be carried over to the other by hand.
std::string UsageText() {
    return "usage: zeb-orna-emu uhid|gadget [OPTION]...\n"
           "       zeb-orna-emu contents USER_FILE DEBUG_FILE [--user-image FILE] [--debug-image "
           "FILE]\n"
           "\n"
           "Presents an emulated ZEB ORNA until it is stopped (SIGINT or SIGTERM), or until\n"
           "every device it presents has vanished.\n"
           "  uhid      a HID device through /dev/uhid (bus USB)\n"
           "  gadget    a USB gadget through configfs and a USB device controller such as\n"
           "            dummy_hcd's, enumerated by the USB core and usbhid\n"
           "  contents  write the region contents that the device would hold, and exit\n"
           "\n"
           "Options:\n"
           "  --user-image FILE    User Store contents, exactly 65536 bytes\n"
           "  --debug-image FILE   Debug Store contents, exactly 131072 bytes\n"
           "  --reply-code K:CODE  answer request K with reply code CODE (0 to 255)\n"
           "  --silent-from K      answer no request from request K on\n"
           "  --vanish-at K        remove the device when request K arrives\n"
           "  --product-id ID      product ID (default 5)\n"
           "  --product NAME       product string (default \"ZEB ORNA\")\n"
           "  --second-device      present a second device, configured alike\n"
           "  --reply-latency-us N send each reply N microseconds after its request\n"
           "                       (default 0)\n"
           "  --stats FILE         at the end, write the request count, the time from\n"
           "                       the first to the last request and the median time\n"
           "                       between requests to FILE; each SIGUSR1 starts a new\n"
           "                       line\n"
           "  --verbose            print every request and its answer on standard error\n"
           "  --help               print this text\n"
           "Requests are counted from 1 on each device. Numbers are decimal (no leading\n"
           "zero) or 0x-hex, with no sign.\n";
}

ParseResult ParseOptions(const std::vector<std::string>& args) {
    ParseResult result;
    // A reference into result, so filling options fills what is returned.
    Options& options = result.options;
    // Set before any option is read, so --product and --product-id each replace one field and the
    // rest keep their defaults. No option changes the vendor ID.
    options.identity = Identity{kZebVendorId, zeb_device::kProductId, zeb_device::kProductString};
    if (args.empty()) {
        return Error("no front end given");
    }
    // Options start after the front end name; contents moves this past its two file names.
    std::size_t next = 1;
    if (args[0] == "--help" || args[0] == "-h") {
        result.kind = ParseResult::Kind::kHelp;
        return result;
    } else if (args[0] == "uhid") {
        options.mode = Mode::kUhid;
    } else if (args[0] == "gadget") {
        options.mode = Mode::kGadget;
    } else if (args[0] == "contents") {
        options.mode = Mode::kContents;
        // The size test comes first because args[1] and args[2] may not exist. Refusing a leading
        // "--" keeps "contents --user-image a.bin" from being taken as two output names.
        if (args.size() < 3 || args[1].starts_with("--") || args[2].starts_with("--")) {
            return Error("contents needs USER_FILE and DEBUG_FILE");
        }
        options.userOut = args[1];
        options.debugOut = args[2];
        for (const std::string& out : {options.userOut, options.debugOut}) {
            if (std::string error = CheckOutputFile("contents", out); !error.empty()) {
                return Error(error);
            }
        }
        next = 3;
    } else {
        return Error("unknown front end '" + args[0] + "'");
    }

    for (std::size_t i = next; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Help ends the parse at once: later arguments are not looked at, while an error in an
        // earlier one has already been returned.
        if (option == "--help" || option == "-h") {
            result.kind = ParseResult::Kind::kHelp;
            return result;
        }
        if (option == "--verbose") {
            options.verbose = true;
            continue;
        }
        if (option == "--second-device") {
            // Sets the count instead of adding to it, so repeating the option still gives two
            // devices.
            options.devices = 2;
            continue;
        }
        // An option that takes a value needs an entry here and a branch in the chain below. With
        // the entry alone, it would be accepted together with its value and have no effect.
        static constexpr const char* kValueOptions[] = {
            "--user-image", "--debug-image", "--stats",     "--product",         "--product-id",
            "--reply-code", "--silent-from", "--vanish-at", "--reply-latency-us"};
        bool known = false;
        for (const char* name : kValueOptions) {
            known = known || option == name;
        }
        if (!known) {
            // The leading "-" only picks the wording: "-x" is an unknown option, "extra" an
            // unexpected argument.
            return Error(option.starts_with("-") ? "unknown option '" + option + "'"
                                                 : "unexpected argument '" + option + "'");
        }
        if (i + 1 >= args.size()) {
            return Error(option + " needs a value");
        }
        // Steps i past the value, so the loop does not read it as an option. It is taken whatever
        // it looks like: "--product --verbose" names the product "--verbose".
        const std::string& value = args[++i];
        const bool deviceOption = option != "--user-image" && option != "--debug-image";
        // Tested before the value is examined, so contents refuses these options even with a valid
        // value.
        if (options.mode == Mode::kContents && deviceOption) {
            return Error(option + " does not apply to contents");
        }
        std::uint64_t number = 0;
        Fault fault{};
        if (option == "--user-image" || option == "--debug-image") {
            if (std::string error = zeb_device::CheckReadableFile(value); !error.empty()) {
                return Error(option + ": " + error);
            }
            (option == "--user-image" ? options.userImage : options.debugImage) = value;
        } else if (option == "--stats") {
            if (std::string error = CheckOutputFile(option, value); !error.empty()) {
                return Error(error);
            }
            options.statsPath = value;
        } else if (option == "--product") {
            // size() counts bytes, so a letter that UTF-8 encodes in two bytes uses two of the
            // 126.
            if (value.empty() || value.size() > 126) {
                return Error("--product needs 1 to 126 characters");
            }
            options.identity.product = value;
        } else if (option == "--product-id") {
            if (!ParseNumber(value, 0, 0xFFFF, &number)) {
                return Error("--product-id needs a number from 0 to 0xFFFF, not '" + value + "'");
            }
            options.identity.productId = static_cast<std::uint16_t>(number);
        } else if (option == "--reply-latency-us") {
            // The upper bound is one second.
            if (!ParseNumber(value, 0, 1000000, &number)) {
                return Error("--reply-latency-us needs a number from 0 to 1000000, not '" + value +
                             "'");
            }
            options.replyLatencyUs = static_cast<std::uint32_t>(number);
        } else if (option == "--reply-code") {
            if (!ParseFault(Fault::Kind::kReplyCode, value, &fault)) {
                return Error("--reply-code needs K:CODE with K >= 1 and CODE 0 to 255, not '" +
                             value + "'");
            }
            // Fault options accumulate in command line order and may be repeated or mixed, whereas
            // for the other value options the last one given wins.
            options.faults.push_back(fault);
        } else if (option == "--silent-from" || option == "--vanish-at") {
            const Fault::Kind kind =
                option == "--vanish-at" ? Fault::Kind::kVanish : Fault::Kind::kSilentFrom;
            if (!ParseFault(kind, value, &fault)) {
                return Error(option + " needs a request number >= 1, not '" + value + "'");
            }
            options.faults.push_back(fault);
        }
    }
    // Has to be set explicitly, because a ParseResult starts as kError.
    result.kind = ParseResult::Kind::kRun;
    return result;
}

}  // namespace zeb_emu
