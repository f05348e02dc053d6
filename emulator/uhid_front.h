// Devices through /dev/uhid: one uhid device per emulated ZEB ORNA, on bus
// USB, with the vendor-defined report descriptor.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "emulator/front.h"
#include "emulator/options.h"

namespace zeb_emu {

class UhidFront : public Front {
public:
    // Creates `count` devices; on failure returns null and sets *error.
    static std::unique_ptr<UhidFront> Create(const Identity& identity, std::uint32_t count,
                                             std::string* error);
    ~UhidFront() override;

    std::size_t DeviceCount() const override { return fds_.size(); }
    int Fd(std::size_t device) const override { return fds_[device]; }
    Event Receive(std::size_t device, std::uint8_t* packet) override;
    bool Send(std::size_t device, const std::uint8_t* reply, std::uint32_t length) override;
    void Remove(std::size_t device) override;

private:
    void Destroy(std::size_t device);

    std::vector<int> fds_;
};

// The packet of a uhid output report: hidraw passes the report ID byte 0 in
// front of the 64 bytes of an unnumbered report. A shorter report is padded
// with zeros.
void PacketFromOutput(const std::uint8_t* data, std::size_t size, std::uint8_t* packet);

}  // namespace zeb_emu
