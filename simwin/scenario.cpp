// Scenario files for end-to-end runs of the executable on the simulated
// platform. One setting a line; '#' starts a comment:
//
//   devices N              N ZEB ORNAs instead of one (0 to 256, the size of
//                          the transport's device table)
//   product TEXT           product string of every device (the rest of the
//                          line, 1 to 126 characters)
//   pid N | vid N          product or vendor ID of every device (0 to 0xFFFF)
//   held                   every device is held open by another process
//   fault KIND AT [VALUE]  a misbehaviour of the first device at request AT,
//                          as device/fault_text.h names them
//   image user|debug PATH  the first device's region contents from a file
//                          (PATH is the rest of the line)
//
// Numbers are decimal or 0x-hex. Anything else is refused with the file and
// line: an unknown word, a number that is negative, malformed or out of
// range, a missing or an extra word, an image that is a folder or cannot be
// read; and so is a scenario that is a folder or cannot be read.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "device/fault_text.h"
#include "device/number.h"
#include "simwin/bus.h"

namespace zeb_simwin {

namespace {

using zeb_device::Fault;

constexpr std::size_t kMaxProductUnits = 126;  // what a USB string descriptor holds
constexpr std::uint32_t kMaxDevices = 256;     // the transport's device table

struct Line {
    std::vector<std::string> words;
    std::string text;  // the line without its comment

    // The text behind the first `count` words, trimmed.
    std::string RestAfter(std::size_t count) const {
        std::size_t at = 0;
        for (std::size_t i = 0; i < count; ++i) {
            at = text.find_first_not_of(" \t\r", at);
            at = text.find_first_of(" \t\r", at);
        }
        const std::size_t start = text.find_first_not_of(" \t\r", at);
        if (start == std::string::npos) {
            return {};
        }
        return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
    }
};

// Empty when the line has the `count` words of `form`, else why not.
std::string Words(const Line& line, std::size_t count, const std::string& form) {
    if (line.words.size() < count) {
        return "too few words, the form is '" + form + "'";
    }
    if (line.words.size() > count) {
        return "unexpected '" + line.words[count] + "' after '" + form + "'";
    }
    return {};
}

std::string Number(const std::string& what, const std::string& text, std::uint64_t low,
                   std::uint64_t high, const std::string& range, std::uint32_t* value) {
    const std::optional<std::uint64_t> number = zeb_device::ParseNumber(text, low, high);
    if (!number) {
        return what + " must be a number from " + range + ", not '" + text + "'";
    }
    *value = static_cast<std::uint32_t>(*number);
    return {};
}

std::string ParseFault(const Line& line, Fault* fault) {
    if (line.words.size() < 3) {
        return "too few words, the form is 'fault KIND AT [VALUE]'";
    }
    const std::vector<std::string> fields(line.words.begin() + 2, line.words.end());
    return zeb_device::ParseFault({"fault ", true, ' ', "words"}, line.words[1], fields, fault);
}

std::wstring Widen(const std::string& text) {
    return {text.begin(), text.end()};
}

// Applies one line to the model of every device; returns its error or empty.
std::string ParseLine(const Line& line, Interface* model, std::uint32_t* devices) {
    const std::string& key = line.words[0];
    if (key == "devices") {
        if (std::string error = Words(line, 2, "devices N"); !error.empty()) {
            return error;
        }
        return Number("devices", line.words[1], 0, kMaxDevices, "0 to 256", devices);
    }
    if (key == "product") {
        const std::string text = line.RestAfter(1);
        if (text.empty() || text.size() > kMaxProductUnits) {
            return "product needs a text of 1 to 126 characters";
        }
        model->product = Widen(text);
        return {};
    }
    if (key == "pid" || key == "vid") {
        if (std::string error = Words(line, 2, key + " N"); !error.empty()) {
            return error;
        }
        std::uint32_t value = 0;
        if (std::string error = Number(key, line.words[1], 0, 0xFFFF, "0 to 0xFFFF", &value);
            !error.empty()) {
            return error;
        }
        (key == "pid" ? model->productId : model->vendorId) = static_cast<std::uint16_t>(value);
        return {};
    }
    if (key == "held") {
        if (std::string error = Words(line, 1, "held"); !error.empty()) {
            return error;
        }
        model->heldElsewhere = true;
        return {};
    }
    if (key == "fault") {
        Fault fault{};
        if (std::string error = ParseFault(line, &fault); !error.empty()) {
            return error;
        }
        model->device->AddFault(fault);
        return {};
    }
    if (key == "image") {
        if (line.words.size() < 3) {
            return "too few words, the form is 'image user|debug PATH'";
        }
        const std::string& region = line.words[1];
        if (region != "user" && region != "debug") {
            return "the region must be user or debug, not '" + region + "'";
        }
        return model->device->LoadImage(
            region == "user" ? zeb_device::Region::kUserStore : zeb_device::Region::kDebugStore,
            line.RestAfter(2));
    }
    return "unknown setting '" + key + "' (devices, product, pid, vid, held, fault, image)";
}

}  // namespace

std::string LoadScenario(const char* fileName, Bus* bus) {
    const std::string name = fileName;
    struct stat info = {};
    if (::stat(fileName, &info) != 0) {
        return "cannot read scenario '" + name + "': " + std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return "scenario '" + name + "' is a folder, not a file";
    }
    std::ifstream file(fileName);
    if (!file) {
        return "cannot read scenario '" + name + "': " + std::strerror(errno);
    }
    Interface model = ZebOrnaInterface(L"");
    std::uint32_t devices = 1;
    std::string text;
    for (int number = 1; std::getline(file, text); ++number) {
        Line line;
        line.text = text.substr(0, text.find('#'));
        std::istringstream in(line.text);
        for (std::string word; in >> word;) {
            line.words.push_back(word);
        }
        if (line.words.empty()) {
            continue;
        }
        if (std::string error = ParseLine(line, &model, &devices); !error.empty()) {
            return name + ":" + std::to_string(number) + ": " + error;
        }
    }
    if (file.bad()) {
        return "cannot read scenario '" + name + "'";
    }
    bus->interfaces.clear();
    for (std::uint32_t i = 0; i < devices; ++i) {
        Interface interface = model;
        if (i > 0) {
            interface.device = std::make_shared<zeb_device::ZebOrna>();
        }
        interface.path = ZebOrnaPath(i);
        bus->interfaces.push_back(std::move(interface));
    }
    return {};
}

}  // namespace zeb_simwin
