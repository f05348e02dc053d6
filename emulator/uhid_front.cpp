/*
 * Implements the Front on Linux's uhid interface, where each open descriptor of /dev/uhid stands
 * for one virtual HID device. Create opens and registers the devices; after that, Receive turns
 * one kernel event into a request packet or deals with it itself, and Send writes a reply as an
 * input report. The index into fds_ is the device number in every call, and -1 marks a removed
 * device. Receive and Send do not test for -1, so callers go by Fd first.
 */
#include "emulator/uhid_front.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zeb_emu {

namespace {

constexpr const char* kUhidPath = "/dev/uhid";

bool WriteEvent(int fd, const uhid_event& event) {
    const ssize_t written = write(fd, &event, sizeof event);
    // One write carries one whole event, so a short count is a failure and is not continued.
    return written == static_cast<ssize_t>(sizeof event);
}

// Answers a request for a feature report or to read a report: the device
// has neither.
Front::Event Refuse(int fd, std::uint32_t replyType, std::uint32_t id) {
    uhid_event reply{};
    reply.type = replyType;
    if (replyType == UHID_GET_REPORT_REPLY) {
        // The kernel matches a reply to the waiting request by this id. Without a reply, the
        // process that asked would wait until the kernel gives up.
        reply.u.get_report_reply.id = id;
        reply.u.get_report_reply.err = EIO;
    } else {
        reply.u.set_report_reply.id = id;
        reply.u.set_report_reply.err = EIO;
    }
    // kOther tells the caller that the event is dealt with and packet holds nothing.
    return WriteEvent(fd, reply) ? Front::Event::kOther : Front::Event::kFailed;
}

}  // namespace

void PacketFromOutput(const std::uint8_t* data, std::size_t size, std::uint8_t* packet) {
    std::memset(packet, 0, zeb_device::kPacketSize);
    // With 65 bytes the first is dropped and 64 are copied. With 64 or fewer, copying starts at
    // byte 0, so 10 bytes leave 54 zeros behind them.
    if (size > zeb_device::kPacketSize) {
        // Report ID first; the packet follows.
        data += 1;
        size -= 1;
    }
    std::memcpy(packet, data, std::min<std::size_t>(size, zeb_device::kPacketSize));
}

std::unique_ptr<UhidFront> UhidFront::Create(const Identity& identity, std::uint32_t count,
                                             std::string* error) {
    std::unique_ptr<UhidFront> front(new UhidFront);
    for (std::uint32_t n = 0; n < count; ++n) {
        const int fd = open(kUhidPath, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            *error = std::string("cannot open ") + kUhidPath + ": " + std::strerror(errno) +
                     " (is the uhid module loaded?)";
            return nullptr;
        }
        // Stored before the device is registered, so on a later failure the destructor of front
        // closes this descriptor and the earlier ones.
        front->fds_.push_back(fd);

        uhid_event event{};
        event.type = UHID_CREATE2;
        uhid_create2_req& create = event.u.create2;
        // snprintf cuts a name that is too long for the field and still ends it with a zero byte.
        std::snprintf(reinterpret_cast<char*>(create.name), sizeof create.name, "%s",
                      identity.product.c_str());
        std::snprintf(reinterpret_cast<char*>(create.phys), sizeof create.phys, "zeb-orna-emu/%u",
                      n);
        // The number tells the devices apart for the host: ZEB0000, then ZEB0001.
        std::snprintf(reinterpret_cast<char*>(create.uniq), sizeof create.uniq, "ZEB%04u", n);
        create.rd_size = sizeof kReportDescriptor;
        create.bus = BUS_USB;
        create.vendor = identity.vendorId;
        create.product = identity.productId;
        create.version = 0x0100;
        std::memcpy(create.rd_data, kReportDescriptor, sizeof kReportDescriptor);
        if (!WriteEvent(fd, event)) {
            *error = std::string("cannot create a uhid device: ") + std::strerror(errno);
            return nullptr;
        }
    }
    return front;
}

UhidFront::~UhidFront() {
    for (std::size_t device = 0; device < fds_.size(); ++device) {
        Destroy(device);
    }
}

Front::Event UhidFront::Receive(std::size_t device, std::uint8_t* packet) {
    uhid_event event{};
    // The descriptor is in blocking mode, so this waits if no event is pending; Serve calls it
    // only after poll has reported one.
    const ssize_t got = read(fds_[device], &event, sizeof event);
    if (got < 0) {
        // These two are passing conditions: the device stays and is polled again.
        return errno == EINTR || errno == EAGAIN ? Event::kOther : Event::kFailed;
    }
    if (got < static_cast<ssize_t>(sizeof event.type)) {
        return Event::kFailed;
    }
    switch (event.type) {
        case UHID_OUTPUT:
            // Output data of another report type is ignored; unlike the two requests below, it
            // expects no answer.
            if (event.u.output.rtype != UHID_OUTPUT_REPORT) {
                return Event::kOther;
            }
            PacketFromOutput(event.u.output.data, event.u.output.size, packet);
            return Event::kRequest;
        case UHID_GET_REPORT:
            return Refuse(fds_[device], UHID_GET_REPORT_REPLY, event.u.get_report.id);
        case UHID_SET_REPORT:
            return Refuse(fds_[device], UHID_SET_REPORT_REPLY, event.u.set_report.id);
        // Notices such as start, open and close need no reply.
        default:
            return Event::kOther;
    }
}

bool UhidFront::Send(std::size_t device, const std::uint8_t* reply, std::uint32_t length) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<std::uint16_t>(length);
    // The caller must keep length within input2.data. The packet goes in without a report ID, as
    // the report is unnumbered.
    std::memcpy(event.u.input2.data, reply, length);
    return WriteEvent(fds_[device], event);
}

void UhidFront::Remove(std::size_t device) {
    Destroy(device);
}

void UhidFront::Destroy(std::size_t device) {
    // Makes a second call harmless, such as the destructor's after Remove. Closing twice could hit
    // an unrelated file that had since been given the same number.
    if (fds_[device] < 0) {
        return;
    }
    uhid_event event{};
    event.type = UHID_DESTROY;
    // The result is not checked, because closing the descriptor removes the device as well.
    WriteEvent(fds_[device], event);
    close(fds_[device]);
    // Fd now returns a negative number, which makes Serve leave the device out of its next poll.
    fds_[device] = -1;
}

}  // namespace zeb_emu
