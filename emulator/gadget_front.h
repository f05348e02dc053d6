// Devices as USB gadgets: one configfs gadget with one HID function per
// emulated ZEB ORNA, each bound to its own USB device controller (dummy_hcd
// gives them), so that the host's USB core and usbhid enumerate it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "emulator/front.h"
#include "emulator/options.h"

namespace zeb_emu {

class GadgetFront : public Front {
public:
    static std::unique_ptr<GadgetFront> Create(const Identity& identity, std::uint32_t count,
                                               std::string* error);
    ~GadgetFront() override;

    std::size_t DeviceCount() const override { return gadgets_.size(); }
    int Fd(std::size_t device) const override { return gadgets_[device].fd; }
    Event Receive(std::size_t device, std::uint8_t* packet) override;
    bool Send(std::size_t device, const std::uint8_t* reply, std::uint32_t length) override;
    void Remove(std::size_t device) override;

private:
    struct Gadget {
        std::string dir;                // the gadget's configfs folder
        std::vector<std::string> made;  // what was created in it, in order
        bool bound = false;
        int fd = -1;  // the function's /dev/hidgN
    };

    std::string Build(Gadget& gadget, const Identity& identity, const std::string& udc);
    void TearDown(Gadget& gadget);

    std::vector<Gadget> gadgets_;
};

}  // namespace zeb_emu
