/*
 * Turns a fault's name and its text fields into a Fault, driven by one table that says which kinds
 * take a value and in what range. ParseFault finds the row, builds the usage text that its
 * messages quote, checks the number of fields, and has Number parse AT and then the value. An
 * empty string means success. *fault is filled step by step, so after a bad number it is partly
 * written and must not be used.
 */
#include "device/fault_text.h"

#include "device/number.h"

namespace zeb_device {

namespace {

struct FaultForm {
    const char* name;
    const char* value;  // the value's name, or null when the kind takes none
    const char* valueRange;
    Fault::Kind kind;
    std::uint32_t valueMax;
};

// Each valueRange is the wording of 0 to valueMax, so the two must change together, as must these
// names and the list in ParseFault's message for an unknown kind.
constexpr FaultForm kFaultForms[] = {
    {"reply-code", "CODE", "0 to 255", Fault::Kind::kReplyCode, 0xFF},
    {"silent", nullptr, nullptr, Fault::Kind::kSilentOnce, 0},
    {"silent-from", nullptr, nullptr, Fault::Kind::kSilentFrom, 0},
    {"short", "BYTES", "0 to 63", Fault::Kind::kShortTransfer, kPacketSize - 1},
    {"vanish", nullptr, nullptr, Fault::Kind::kVanish, 0},
};

// Sets *value only on success. The cast loses nothing as long as high fits in 32 bits, as it does
// in both calls below.
std::string Number(const std::string& what, const std::string& text, std::uint64_t low,
                   std::uint64_t high, const char* range, std::uint32_t* value) {
    const std::optional<std::uint64_t> number = ParseNumber(text, low, high);
    if (!number) {
        return what + " must be a number from " + range + ", not '" + text + "'";
    }
    *value = static_cast<std::uint32_t>(*number);
    return {};
}

}  // namespace

std::string ParseFault(const FaultSpelling& spelling, const std::string& kind,
                       const std::vector<std::string>& fields, Fault* fault) {
    const FaultForm* form = nullptr;
    for (const FaultForm& candidate : kFaultForms) {
        if (kind == candidate.name) {
            form = &candidate;
        }
    }
    if (form == nullptr) {
        return "unknown fault '" + kind + "' (reply-code, silent, silent-from, short or vanish)";
    }
    // With the lead "fault ", the kind named and a blank as separator, reply-code gives "fault
    // reply-code AT CODE".
    std::string usage = spelling.lead;
    if (spelling.namesKind) {
        usage += std::string(form->name) + spelling.separator;
    }
    usage += "AT";
    if (form->value != nullptr) {
        usage += spelling.separator + std::string(form->value);
    }
    const std::size_t count = form->value != nullptr ? 2 : 1;
    if (fields.size() < count) {
        return std::string("too few ") + spelling.fields + ", the form is '" + usage + "'";
    }
    if (fields.size() > count) {
        return "unexpected '" + fields[count] + "' after '" + usage + "'";
    }
    fault->kind = form->kind;
    fault->value = 0;
    if (std::string error = Number("AT of '" + usage + "'", fields[0], 1, 0xFFFFFFFF,
                                   "1 to 4294967295", &fault->at);
        !error.empty()) {
        return error;
    }
    if (form->value != nullptr) {
        return Number(std::string(form->value) + " of '" + usage + "'", fields[1], 0,
                      form->valueMax, form->valueRange, &fault->value);
    }
    return {};
}

}  // namespace zeb_device
