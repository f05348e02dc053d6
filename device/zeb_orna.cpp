/*
 * Answers 64-byte read requests from two in-memory regions, filled by a fixed function of the
 * address or from image files. Handle counts the request, lets a matching fault replace or shorten
 * the answer, and otherwise decodes length and address and has ReadInto copy the data behind the
 * reply's 16-byte header. The request counter is what triggers faults, so every call to Handle
 * moves the model on, refused requests included.
 */
#include "device/zeb_orna.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zeb_device {

// Mixes the address by multiplications that wrap modulo 2^32 and by shifts, then keeps the top
// byte. It has no state, so DefaultContents can be called again later to get the expected bytes of
// a region.
std::uint8_t DefaultByte(std::uint32_t address) {
    std::uint32_t x = address * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<std::uint8_t>(x >> 24);
}

RegionInfo InfoOf(Region region) {
    if (region == Region::kUserStore) {
        return {kUserStoreAddress, kUserStoreSize};
    }
    return {kDebugStoreAddress, kDebugStoreSize};
}

std::vector<std::uint8_t> DefaultContents(Region region) {
    const RegionInfo info = InfoOf(region);
    std::vector<std::uint8_t> bytes(info.size);
    for (std::uint32_t i = 0; i < info.size; ++i) {
        bytes[i] = DefaultByte(info.address + i);
    }
    return bytes;
}

ZebOrna::ZebOrna()
    : userStore_(DefaultContents(Region::kUserStore)),
      debugStore_(DefaultContents(Region::kDebugStore)) {}

const std::vector<std::uint8_t>& ZebOrna::Contents(Region region) const {
    return region == Region::kUserStore ? userStore_ : debugStore_;
}

std::string CheckReadableFile(const std::string& path) {
    struct stat info = {};
    if (path.empty()) {
        return "no file named";
    }
    if (::stat(path.c_str(), &info) != 0) {
        return "cannot read '" + path + "': " + std::strerror(errno);
    }
    // Opening a folder for reading can succeed on Linux and fail only at the first read, so
    // folders are refused here with a clear message.
    if (S_ISDIR(info.st_mode)) {
        return "'" + path + "' is a folder, not a file";
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "cannot read '" + path + "': " + std::strerror(errno);
    }
    std::fclose(file);
    return {};
}

// The region is replaced only after the whole file has been read and its size checked; on an error
// it keeps its old contents.
std::string ZebOrna::LoadImage(Region region, const std::string& path) {
    std::vector<std::uint8_t>& target = region == Region::kUserStore ? userStore_ : debugStore_;
    if (std::string error = CheckReadableFile(path); !error.empty()) {
        return "image: " + error;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return "image: cannot read '" + path + "': " + std::strerror(errno);
    }
    // One spare byte exposes a file that is too long: for the User Store, a longer file yields
    // 65537 bytes, not 65536, and is refused. The spare byte is dropped before the move.
    std::vector<std::uint8_t> bytes(target.size() + 1);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return "image: cannot read '" + path + "'";
    }
    if (got != target.size()) {
        return "image '" + path + "' must be exactly " + std::to_string(target.size()) + " bytes";
    }
    bytes.pop_back();
    target = std::move(bytes);
    return {};
}

// Faults are tried in the order they were added and the first match wins. A silent-from fault at 3
// matches requests 3, 4 and so on, and hides faults added after it for those requests.
const Fault* ZebOrna::FaultFor(std::uint32_t request) const {
    for (const Fault& fault : faults_) {
        const bool from = fault.kind == Fault::Kind::kSilentFrom && request >= fault.at;
        if (fault.at == request || from) {
            return &fault;
        }
    }
    return nullptr;
}

// Copies a range that lies wholly inside one region; returns the reply code.
std::uint8_t ZebOrna::ReadInto(std::uint32_t address, std::uint32_t length,
                               std::uint8_t* out) const {
    for (const Region region : {Region::kUserStore, Region::kDebugStore}) {
        const RegionInfo info = InfoOf(region);
        // The sum needs 64 bits: address 0xFFFFFFF0 with length 48 would wrap to 0x20 in 32 bits
        // and pass the end check. The regions are adjacent, yet a range that crosses from one into
        // the other fits neither and is refused.
        const std::uint64_t end = std::uint64_t{address} + length;
        if (address >= info.address && end <= std::uint64_t{info.address} + info.size) {
            std::memcpy(out, Contents(region).data() + (address - info.address), length);
            return kReadMemory | kReplyBit;
        }
    }
    return kReplyBadRange;
}

// Built byte by byte, so neither the host's byte order nor the unaligned address field at offset 6
// matters.
static std::uint32_t LittleEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

Answer ZebOrna::Handle(const std::uint8_t* request, std::uint8_t* reply) {
    ++requests_;
    // Clearing the reply first leaves zeros behind short data and refusals. The request is read
    // later, so both must not share a buffer.
    std::memset(reply, 0, kPacketSize);
    Answer answer;
    const Fault* fault = FaultFor(requests_);
    if (fault != nullptr) {
        switch (fault->kind) {
            case Fault::Kind::kReplyCode:
                reply[0] = static_cast<std::uint8_t>(fault->value);
                return answer;
            case Fault::Kind::kSilentOnce:
            case Fault::Kind::kSilentFrom:
                answer.kind = Answer::Kind::kSilent;
                return answer;
            case Fault::Kind::kVanish:
                answer.kind = Answer::Kind::kVanish;
                return answer;
            case Fault::Kind::kShortTransfer:
                // Only the length sent changes; the request is still answered as usual below. The
                // bound keeps a fault added with a larger value at 63 bytes, still a short
                // transfer.
                answer.length = fault->value < kPacketSize ? fault->value : kPacketSize - 1;
                break;
        }
    }
    if (request[0] != kReadMemory) {
        reply[0] = kReplyUnknownCommand;
        return answer;
    }
    const std::uint32_t length = LittleEndian32(request + 2);
    const std::uint32_t address = LittleEndian32(request + 6);
    // At most 64 - 16 = 48 bytes fit behind the header, so a length of 49 is refused before it
    // could write past the reply.
    if (length == 0 || length > kMaxReadLength) {
        reply[0] = kReplyBadRange;
        return answer;
    }
    reply[0] = ReadInto(address, length, reply + kReplyDataOffset);
    return answer;
}

}  // namespace zeb_device
