// Scenario files for end-to-end runs of the executable on the simulated
// platform. One setting a line; '#' starts a comment:
//
//   devices N              N ZEB ORNAs instead of one
//   product TEXT           product string of every device (rest of the line)
//   pid N | vid N          product or vendor ID of every device
//   held                   every device is held open by another process
//   fault KIND AT [VALUE]  a misbehaviour of the first device at request AT:
//                          reply-code AT CODE | silent AT | silent-from AT |
//                          short AT BYTES | vanish AT
//   image user|debug PATH  the first device's region contents from a file
#include <fstream>
#include <iomanip>
#include <sstream>

#include "simwin/bus.h"

namespace simwin {

namespace {

using zeb_device::Fault;

bool ParseFault(std::istringstream& in, Fault* fault) {
    std::string kind;
    in >> kind >> fault->at;
    if (kind == "reply-code") {
        fault->kind = Fault::Kind::kReplyCode;
        in >> fault->value;
    } else if (kind == "silent") {
        fault->kind = Fault::Kind::kSilentOnce;
    } else if (kind == "silent-from") {
        fault->kind = Fault::Kind::kSilentFrom;
    } else if (kind == "short") {
        fault->kind = Fault::Kind::kShortTransfer;
        in >> fault->value;
    } else if (kind == "vanish") {
        fault->kind = Fault::Kind::kVanish;
    } else {
        return false;
    }
    return !in.fail() && fault->at > 0;
}

std::wstring Widen(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string Rest(std::istringstream& in) {
    std::string rest;
    std::getline(in >> std::ws, rest);
    return rest;
}

}  // namespace

std::string LoadScenario(const char* fileName, Bus* bus) {
    std::ifstream file(fileName);
    if (!file) {
        return std::string("cannot read scenario '") + fileName + "'";
    }
    Interface model = ZebOrnaInterface(L"");
    unsigned devices = 1;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        line = line.substr(0, line.find('#'));
        std::istringstream in(line);
        std::string key;
        if (!(in >> key)) {
            continue;
        }
        bool ok = true;
        if (key == "devices") {
            ok = static_cast<bool>(in >> devices);
        } else if (key == "product") {
            model.product = Widen(Rest(in));
        } else if (key == "pid" || key == "vid") {
            unsigned value = 0;
            ok = static_cast<bool>(in >> std::setbase(0) >> value) && value <= 0xFFFF;
            (key == "pid" ? model.productId : model.vendorId) = static_cast<std::uint16_t>(value);
        } else if (key == "held") {
            model.heldElsewhere = true;
        } else if (key == "fault") {
            Fault fault{};
            ok = ParseFault(in, &fault);
            model.device->AddFault(fault);
        } else if (key == "image") {
            std::string region;
            in >> region;
            std::string error = model.device->LoadImage(
                region == "user" ? zeb_device::Region::kUserStore : zeb_device::Region::kDebugStore,
                Rest(in));
            if (!error.empty()) {
                return error;
            }
        } else {
            ok = false;
        }
        if (!ok) {
            return std::string(fileName) + ":" + std::to_string(number) + ": cannot read '" + line +
                   "'";
        }
    }
    bus->interfaces.clear();
    for (unsigned i = 0; i < devices; ++i) {
        Interface interface = model;
        if (i > 0) {
            interface.device = std::make_shared<zeb_device::ZebOrna>();
        }
        interface.path = L"\\\\?\\hid#vid_zeb&pid_0005#1&zeb&0&" + std::to_wstring(i) +
                         L"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
        bus->interfaces.push_back(std::move(interface));
    }
    return {};
}

}  // namespace simwin
