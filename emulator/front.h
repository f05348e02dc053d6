// A front end presents the emulated devices to the host's kernel and moves
// their packets; the serve loop answers each request from the device model.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device/zeb_orna.h"

namespace zeb_emu {

// A vendor-defined HID report descriptor with unnumbered 64-byte input and
// output reports.
inline constexpr std::uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8 bits)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x02,        //   Usage (2)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x03,        //   Usage (3)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

class Front {
public:
    enum class Event {
        kRequest,  // a request packet arrived
        kOther,    // something the device needs not answer
        kFailed,   // the device can no longer be served
    };

    virtual ~Front() = default;
    virtual std::size_t DeviceCount() const = 0;
    // The descriptor to poll for the device's next event; -1 once removed.
    virtual int Fd(std::size_t device) const = 0;
    // Takes the device's next event; on kRequest fills the 64-byte packet.
    virtual Event Receive(std::size_t device, std::uint8_t* packet) = 0;
    // Sends `length` bytes of the reply as one input report.
    virtual bool Send(std::size_t device, const std::uint8_t* reply, std::uint32_t length) = 0;
    // Takes the device off the bus while the host may still hold it.
    virtual void Remove(std::size_t device) = 0;
};

// Request timing across all devices, over one stretch of the run.
struct Stats {
    std::uint32_t requests = 0;
    std::chrono::steady_clock::time_point first;
    std::chrono::steady_clock::time_point last;
    // The time from each request to the next, in microseconds.
    std::vector<std::uint32_t> gapsUs;
};

// The median of the stretch's gaps between requests (the lower one of the
// middle two), 0 without a gap. Unlike the mean it does not move when the
// machine stalls now and then.
std::uint32_t MedianGapUs(const Stats& stats);

struct Behaviour {
    // Time between a request's arrival and its reply.
    std::uint32_t replyLatencyUs = 0;
    // Where each request and its answer are printed; null for nothing.
    std::FILE* trace = nullptr;
};

// Answers one request of `device` from its model: sends the reply, sends
// nothing, or removes the device. Returns false when the device is gone.
bool AnswerRequest(Front& front, std::size_t device, zeb_device::ZebOrna& model,
                   const std::uint8_t* packet, Stats& stats, const Behaviour& behaviour);

// Serves every device of `front` until SIGINT or SIGTERM arrives or no
// device is left; models[i] answers device i. The timing goes to the last
// element of `stretches`; each SIGUSR1 starts a new one. Returns an error
// message, or an empty string.
std::string Serve(Front& front, std::vector<zeb_device::ZebOrna>& models,
                  std::vector<Stats>& stretches, const Behaviour& behaviour);

}  // namespace zeb_emu
