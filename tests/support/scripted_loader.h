// A ZEB::Loader for the protocol tests: answers from the device model,
// records every packet, and fails any call that a test names.
#pragma once

#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "device/zeb_orna.h"
#include "tests/support/request.h"
#include "transport/loader.h"

namespace zeb_test {

static_assert(ZEB::kPacketSize == zeb_device::kPacketSize, "the tool and the device disagree");

class ScriptedLoader final : public ZEB::Loader {
public:
    // Makes the n-th write or read (1-based) return `status`.
    void FailWrite(std::uint32_t n, LoaderStatus status) { writeFailures_.push_back({n, status}); }
    void FailRead(std::uint32_t n, LoaderStatus status) { readFailures_.push_back({n, status}); }

    bool Open(std::uint32_t* count) override {
        *count = 1;
        return true;
    }
    void Close(std::uint32_t) override {}

    LoaderStatus WriteReport(std::uint32_t index, const std::uint8_t* packet) override {
        indices.push_back(index);
        Packet request;
        std::memcpy(request.data(), packet, request.size());
        requests.push_back(request);
        if (const LoaderStatus* failure = Find(writeFailures_, requests.size())) {
            return *failure;
        }
        Packet reply = {};
        if (!cannedReplies.empty()) {
            replies_.push_back(cannedReplies.front());
            cannedReplies.pop_front();
        } else if (answerEverything) {
            reply[0] = 0x81;
            replies_.push_back(reply);
        } else if (device.Handle(packet, reply.data()).kind == zeb_device::Answer::Kind::kReply) {
            replies_.push_back(reply);
        }
        return g_successStatus;
    }

    LoaderStatus ReadReport(std::uint32_t index, std::uint8_t* packet) override {
        indices.push_back(index);
        ++reads;
        if (const LoaderStatus* failure = Find(readFailures_, reads)) {
            return *failure;
        }
        if (replies_.empty()) {
            return {1460, 0, 0, L"Read transport failure"};
        }
        std::memcpy(packet, replies_.front().data(), ZEB::kPacketSize);
        replies_.pop_front();
        return g_successStatus;
    }

    zeb_device::ZebOrna device;
    std::deque<Packet> cannedReplies;  // answered first, in order, instead of the model
    bool answerEverything = false;     // a good reply with zero data to any request
    std::vector<Packet> requests;
    std::vector<std::uint32_t> indices;  // of every transfer, in order
    std::size_t reads = 0;

private:
    struct Failure {
        std::size_t at;
        LoaderStatus status;
    };
    static const LoaderStatus* Find(const std::vector<Failure>& failures, std::size_t n) {
        for (const Failure& failure : failures) {
            if (failure.at == n) {
                return &failure.status;
            }
        }
        return nullptr;
    }

    std::vector<Failure> writeFailures_;
    std::vector<Failure> readFailures_;
    std::deque<Packet> replies_;
};

}  // namespace zeb_test
