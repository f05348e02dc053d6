// The cost of one read-memory transaction, in three layers:
//   ModelFloor        the device model answering a request, plus the copy of
//                     the data: what any transport must at least spend here;
//   RangeOverModel    ReadMemoryRange over a loader that hands packets
//                     straight to the model: adds the protocol;
//   RangeOverWindowsLoader  ReadMemoryRange over ZEB::WindowsLoader on the
//                     simulated bus: adds the transport and the simulated
//                     platform behind it.
// Each reads the 64 KiB User Store per iteration and reports the time per
// transaction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "device/zeb_orna.h"
#include "protocol/read_memory.h"
#include "simwin/bus.h"
#include "transport/windows_loader.h"

namespace {

constexpr std::uint32_t kStart = zeb_device::kUserStoreAddress;
constexpr std::uint32_t kLength = zeb_device::kUserStoreSize;
constexpr std::uint32_t kTransactions = (kLength + ZEB::kMaxChunk - 1) / ZEB::kMaxChunk;

// Reports the time per transaction, or an error when the bytes read are not
// the region's contents.
void Finish(benchmark::State& state, const std::vector<std::uint8_t>& read) {
    if (read != zeb_device::DefaultContents(zeb_device::Region::kUserStore)) {
        state.SkipWithError("the bytes read are not the User Store");
    }
    state.counters["per_transaction"] = benchmark::Counter(
        kTransactions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One timed range read; false, with the benchmark stopped, when it failed.
bool ReadRange(benchmark::State& state, ZEB::Loader& loader,
               std::vector<std::uint8_t>& destination) {
    const LoaderStatus status =
        ZEB::ReadMemoryRange(loader, 0, kStart, destination.data(), kLength, 0, nullptr);
    if (Failed(status)) {
        state.SkipWithError("a transaction failed");
        return false;
    }
    benchmark::ClobberMemory();
    return true;
}

void ModelFloor(benchmark::State& state) {
    zeb_device::ZebOrna model;
    std::vector<std::uint8_t> destination(kLength);
    std::uint8_t request[zeb_device::kPacketSize] = {};
    std::uint8_t reply[zeb_device::kPacketSize];
    request[0] = zeb_device::kReadMemory;
    while (state.KeepRunning()) {
        for (std::uint32_t done = 0; done < kLength; done += ZEB::kMaxChunk) {
            const std::uint32_t chunk = std::min(kLength - done, ZEB::kMaxChunk);
            const std::uint32_t address = kStart + done;
            request[2] = static_cast<std::uint8_t>(chunk);
            std::memcpy(request + 6, &address, sizeof address);
            model.Handle(request, reply);
            std::memcpy(destination.data() + done, reply + zeb_device::kReplyDataOffset, chunk);
        }
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    Finish(state, destination);
}
BENCHMARK(ModelFloor);

// A loader that passes each request straight to the model.
class ModelLoader final : public ZEB::Loader {
public:
    bool Open(std::uint32_t* count) override {
        *count = 1;
        return true;
    }
    void Close(std::uint32_t) override {}
    LoaderStatus WriteReport(std::uint32_t, const std::uint8_t* packet) override {
        model_.Handle(packet, reply_);
        return g_successStatus;
    }
    LoaderStatus ReadReport(std::uint32_t, std::uint8_t* packet) override {
        std::memcpy(packet, reply_, sizeof reply_);
        return g_successStatus;
    }

private:
    zeb_device::ZebOrna model_;
    std::uint8_t reply_[zeb_device::kPacketSize] = {};
};

void RangeOverModel(benchmark::State& state) {
    ModelLoader loader;
    std::vector<std::uint8_t> destination(kLength);
    while (state.KeepRunning()) {
        if (!ReadRange(state, loader, destination)) {
            break;
        }
    }
    Finish(state, destination);
}
BENCHMARK(RangeOverModel);

void RangeOverWindowsLoader(benchmark::State& state) {
    auto loader = std::make_unique<ZEB::WindowsLoader>();
    std::vector<std::uint8_t> destination(kLength);
    while (state.KeepRunning()) {
        // The simulated bus records every report; a fresh bus per range keeps
        // that record small. Open finds the one device on it.
        state.PauseTiming();
        for (std::uint32_t i = 0; i < ZEB::kMaxDevices; ++i) {
            loader->Close(i);
        }
        zeb_simwin::Reset(zeb_simwin::DefaultBus());
        std::uint32_t count = 0;
        if (!loader->Open(&count) || count != 1) {
            state.SkipWithError("the simulated ZEB ORNA was not found");
            break;
        }
        state.ResumeTiming();
        if (!ReadRange(state, *loader, destination)) {
            break;
        }
    }
    Finish(state, destination);
}
BENCHMARK(RangeOverWindowsLoader);

}  // namespace

BENCHMARK_MAIN();
