/*
 * Runs the event loop between a Front, which carries packets, and the device models, which decide
 * the answers. Serve polls the devices still present together with a signalfd and passes each
 * request to AnswerRequest, which times it, asks the model and then sends, stays silent or removes
 * the device. All of this happens in one thread, so a delayed reply holds up the other devices
 * too. The last element of stretches is the one being filled.
 */
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "emulator/front.h"

namespace zeb_emu {

namespace {

using zeb_device::Answer;

void Trace(std::FILE* trace, std::size_t device, std::uint32_t number, const std::uint8_t* packet,
           const char* what, std::uint32_t value) {
    if (trace == nullptr) {
        return;
    }
    std::fprintf(trace, "device %zu request %u: command 0x%02X length %u address 0x%08X -> %s %u\n",
                 device, number, packet[0], zeb_device::LittleEndian32(packet + 2),
                 zeb_device::LittleEndian32(packet + 6), what, value);
    // Flushed line by line, so the trace can be followed live even through a pipe.
    std::fflush(trace);
}

}  // namespace

std::uint32_t MedianGapUs(const Stats& stats) {
    if (stats.gapsUs.empty()) {
        return 0;
    }
    // A copy, because nth_element reorders its input and gapsUs is to stay in order of arrival.
    std::vector<std::uint32_t> gaps = stats.gapsUs;
    // For an even count this picks the lower middle: of 10, 20, 30 and 40 it is index 1, so 20,
    // with no averaging.
    const auto middle = gaps.begin() + static_cast<std::ptrdiff_t>((gaps.size() - 1) / 2);
    std::nth_element(gaps.begin(), middle, gaps.end());
    return *middle;
}

bool AnswerRequest(Front& front, std::size_t device, zeb_device::ZebOrna& model,
                   const std::uint8_t* packet, Stats& stats, const Behaviour& behaviour) {
    // Taken before the model runs and before any delay, so a gap includes the latency of the
    // previous reply.
    const auto now = std::chrono::steady_clock::now();
    // The first request of a stretch has no predecessor in it, so n requests give n - 1 gaps.
    if (stats.requests == 0) {
        stats.first = now;
    } else {
        const auto gap = std::chrono::duration_cast<std::chrono::microseconds>(now - stats.last);
        stats.gapsUs.push_back(static_cast<std::uint32_t>(gap.count()));
    }
    stats.last = now;
    ++stats.requests;

    std::uint8_t reply[zeb_device::kPacketSize];
    const Answer answer = model.Handle(packet, reply);
    // The model's own count, since stats.requests starts again with each stretch.
    const std::uint32_t number = model.RequestCount();
    switch (answer.kind) {
        case Answer::Kind::kReply:
            Trace(behaviour.trace, device, number, packet, "reply code", reply[0]);
            if (behaviour.replyLatencyUs > 0) {
                // Split because nanosleep wants less than a full second in the nanosecond part:
                // 1000000 us gives 1 s and 0 ns, 2500 us gives 0 s and 2500000 ns.
                const timespec pause{static_cast<time_t>(behaviour.replyLatencyUs / 1000000),
                                     static_cast<long>(behaviour.replyLatencyUs % 1000000) * 1000};
                nanosleep(&pause, nullptr);
            }
            if (!front.Send(device, reply, answer.length)) {
                std::fprintf(stderr,
                             "zeb-orna-emu: device %zu: cannot send the reply to request %u: %s\n",
                             device, number, std::strerror(errno));
                // Comes after the message, because removing the device may change errno.
                front.Remove(device);
                return false;
            }
            return true;
        case Answer::Kind::kSilent:
            Trace(behaviour.trace, device, number, packet, "silent", 0);
            return true;
        case Answer::Kind::kVanish:
            Trace(behaviour.trace, device, number, packet, "vanish", 0);
            front.Remove(device);
            return false;
    }
    return true;
}

std::string Serve(Front& front, std::vector<zeb_device::ZebOrna>& models,
                  std::vector<Stats>& stretches, const Behaviour& behaviour) {
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGUSR1);
    // The signals must be blocked before they are read through the signalfd; otherwise their
    // default action would end the process.
    if (sigprocmask(SIG_BLOCK, &handled, nullptr) != 0) {
        return std::string("cannot block signals: ") + std::strerror(errno);
    }
    const int signals = signalfd(-1, &handled, SFD_CLOEXEC);
    if (signals < 0) {
        return std::string("cannot create a signalfd: ") + std::strerror(errno);
    }

    if (stretches.empty()) {
        stretches.emplace_back();
    }
    std::string error;
    std::vector<pollfd> fds;
    std::vector<std::size_t> owners;
    for (;;) {
        // Rebuilt on each pass because devices can vanish. owners[i] is the device behind fds[i]:
        // once device 0 is gone, fds[0] belongs to device 1.
        fds.clear();
        owners.clear();
        for (std::size_t device = 0; device < front.DeviceCount(); ++device) {
            if (front.Fd(device) >= 0) {
                fds.push_back(pollfd{front.Fd(device), POLLIN, 0});
                owners.push_back(device);
            }
        }
        // Tested before the signal descriptor is added, or the loop would go on waiting with no
        // device left.
        if (fds.empty()) {
            break;
        }
        fds.push_back(pollfd{signals, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::string("poll failed: ") + std::strerror(errno);
            break;
        }
        // Signals go first. After SIGUSR1 the loop polls again, and requests still waiting are
        // reported anew and counted in the new stretch.
        if (fds.back().revents != 0) {
            signalfd_siginfo signal{};
            if (read(signals, &signal, sizeof signal) == sizeof signal &&
                signal.ssi_signo == SIGUSR1) {
                stretches.emplace_back();
                continue;
            }
            break;
        }
        for (std::size_t i = 0; i < owners.size(); ++i) {
            // Errors and hang-ups count as well as input; Receive then finds out what happened.
            if (fds[i].revents == 0) {
                continue;
            }
            const std::size_t device = owners[i];
            std::uint8_t packet[zeb_device::kPacketSize];
            const Front::Event event = front.Receive(device, packet);
            if (event == Front::Event::kRequest) {
                // The result is not needed: a removed device drops out when fds is next built.
                AnswerRequest(front, device, models[device], packet, stretches.back(), behaviour);
            } else if (event == Front::Event::kFailed) {
                std::fprintf(stderr, "zeb-orna-emu: device %zu: cannot take its next event: %s\n",
                             device, std::strerror(errno));
                front.Remove(device);
            }
        }
    }
    close(signals);
    return error;
}

}  // namespace zeb_emu
