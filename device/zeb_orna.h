// A model of the ZEB ORNA's firmware, as far as the dump tool relies on it:
// the read-memory command over the two memory regions, plus misbehaviours
// that tests ask for. The scripted loader of the unit tests, the simulated
// Windows platform and the device emulator all answer from this one model.
//
// The model knows nothing of transports: it turns one 64-byte request
// packet into an Answer, which says whether to send a reply, how many bytes
// of it, or whether the device should vanish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zeb_device {

constexpr std::uint32_t kPacketSize = 64;
constexpr std::uint32_t kUserStoreAddress = 0x08110000;
constexpr std::uint32_t kUserStoreSize = 0x10000;
constexpr std::uint32_t kDebugStoreAddress = 0x08120000;
constexpr std::uint32_t kDebugStoreSize = 0x20000;
constexpr std::uint16_t kProductId = 5;
constexpr const char* kProductString = "ZEB ORNA";

constexpr std::uint8_t kReadMemory = 0x01;
constexpr std::uint8_t kReplyBit = 0x80;
constexpr std::uint32_t kReplyDataOffset = 16;
constexpr std::uint32_t kMaxReadLength = kPacketSize - kReplyDataOffset;

// Reply codes of our firmware for requests it refuses.
constexpr std::uint8_t kReplyUnknownCommand = 0x7F;
constexpr std::uint8_t kReplyBadRange = 0xE5;

// The default contents: a byte that depends on the whole address, so that a
// shifted, repeated or misplaced chunk never reads back as correct.
std::uint8_t DefaultByte(std::uint32_t address);

enum class Region { kUserStore, kDebugStore };

struct RegionInfo {
    std::uint32_t address;
    std::uint32_t size;
};
RegionInfo InfoOf(Region region);

// What the device does with one request.
struct Answer {
    enum class Kind {
        kReply,   // send reply[0..length)
        kSilent,  // send nothing: the host waits in vain
        kVanish,  // the device disappears before it answers
    };
    Kind kind = Kind::kReply;
    std::uint32_t length = kPacketSize;  // < 64 for a short transfer
};

// A misbehaviour, triggered by the request with the 1-based number `at`.
struct Fault {
    enum class Kind {
        kReplyCode,      // reply with `value` in byte 0 at request `at`
        kSilentOnce,     // no reply to request `at` only
        kSilentFrom,     // no reply to request `at` and every one after it
        kShortTransfer,  // reply to request `at` with only `value` bytes
        kVanish,         // vanish at request `at`
    };
    Kind kind;
    std::uint32_t at;
    std::uint32_t value = 0;
};

class ZebOrna {
public:
    // Both regions hold the default contents.
    ZebOrna();

    // Replaces a region's contents with a file of exactly the region's size.
    // Returns an empty string on success, else a message.
    std::string LoadImage(Region region, const std::string& path);

    void AddFault(const Fault& fault) { faults_.push_back(fault); }

    // Handles one request packet and fills the reply packet.
    Answer Handle(const std::uint8_t* request, std::uint8_t* reply);

    std::uint32_t RequestCount() const { return requests_; }
    const std::vector<std::uint8_t>& Contents(Region region) const;

private:
    const Fault* FaultFor(std::uint32_t request) const;
    std::uint8_t ReadInto(std::uint32_t address, std::uint32_t length, std::uint8_t* out) const;

    std::vector<std::uint8_t> userStore_;
    std::vector<std::uint8_t> debugStore_;
    std::vector<Fault> faults_;
    std::uint32_t requests_ = 0;
};

// An empty string when `path` names a file that can be read (not a folder),
// else why not.
std::string CheckReadableFile(const std::string& path);

// The default contents of a whole region, as the tool's file must hold them.
std::vector<std::uint8_t> DefaultContents(Region region);

}  // namespace zeb_device
