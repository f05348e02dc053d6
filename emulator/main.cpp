// zeb-orna-emu: presents emulated ZEB ORNA devices to the Linux kernel and
// answers them from the device model.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "device/zeb_orna.h"
#include "emulator/front.h"
#include "emulator/gadget_front.h"
#include "emulator/options.h"
#include "emulator/uhid_front.h"

namespace {

using zeb_device::Region;
using zeb_device::ZebOrna;

// Succeeds only if all bytes were taken and the close went well, since buffered data may fail to
// reach the disk only then.
bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it runs even after a short write; the other way round, && would
    // skip it and leak the file.
    return std::fclose(file) == 0 && written;
}

// One line per stretch: "requests N first_to_last_us T median_gap_us M".
bool WriteStats(const std::string& path, const std::vector<zeb_emu::Stats>& stretches) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    for (const zeb_emu::Stats& stats : stretches) {
        const auto span =
            std::chrono::duration_cast<std::chrono::microseconds>(stats.last - stats.first).count();
        // A stretch without requests has no meaningful times, so its span is printed as 0.
        std::fprintf(file, "requests %u first_to_last_us %lld median_gap_us %u\n", stats.requests,
                     static_cast<long long>(stats.requests > 0 ? span : 0),
                     zeb_emu::MedianGapUs(stats));
    }
    return std::fclose(file) == 0;
}

// Returns 1 for main to pass on as exit status; errors in the options give 2 instead.
int Fail(const std::string& message) {
    std::fprintf(stderr, "zeb-orna-emu: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const zeb_emu::ParseResult parsed = zeb_emu::ParseOptions(args);
    if (parsed.kind == zeb_emu::ParseResult::Kind::kHelp) {
        std::fputs(zeb_emu::UsageText().c_str(), stdout);
        return 0;
    }
    if (parsed.kind == zeb_emu::ParseResult::Kind::kError) {
        std::fprintf(stderr, "zeb-orna-emu: %s\n\n%s", parsed.error.c_str(),
                     zeb_emu::UsageText().c_str());
        return 2;
    }
    const zeb_emu::Options& options = parsed.options;

    // Each device has its own model and so its own request count: a fault at request 3 strikes at
    // the third request of each device, not the third overall.
    std::vector<ZebOrna> models(options.devices);
    for (ZebOrna& model : models) {
        for (const auto& [region, image] : {std::pair{Region::kUserStore, options.userImage},
                                            std::pair{Region::kDebugStore, options.debugImage}}) {
            // Without an image the region keeps its default contents.
            if (!image.empty()) {
                const std::string error = model.LoadImage(region, image);
                if (!error.empty()) {
                    return Fail(error);
                }
            }
        }
        for (const zeb_device::Fault& fault : options.faults) {
            model.AddFault(fault);
        }
    }

    // Runs after the images are loaded, so the files show them, and before a front end is made, so
    // this mode presents no device to the kernel. All models hold the same contents, so the first
    // will do; there must be at least one.
    if (options.mode == zeb_emu::Mode::kContents) {
        if (!WriteBytes(options.userOut, models[0].Contents(Region::kUserStore)) ||
            !WriteBytes(options.debugOut, models[0].Contents(Region::kDebugStore))) {
            return Fail("cannot write the contents files");
        }
        return 0;
    }

    std::string error;
    std::unique_ptr<zeb_emu::Front> front;
    if (options.mode == zeb_emu::Mode::kUhid) {
        front = zeb_emu::UhidFront::Create(options.identity, options.devices, &error);
    } else {
        front = zeb_emu::GadgetFront::Create(options.identity, options.devices, &error);
    }
    if (front == nullptr) {
        return Fail(error);
    }
    std::vector<zeb_emu::Stats> stretches;
    const zeb_emu::Behaviour behaviour{options.replyLatencyUs, options.verbose ? stderr : nullptr};
    // Blocks for the whole run. The models keep counting requests and the stretches collect the
    // timing.
    error = zeb_emu::Serve(*front, models, stretches, behaviour);
    // Destroying the front end here, not at the end of main, takes gadget devices off the bus
    // before the statistics are written.
    front.reset();
    // The statistics are written even when Serve reported an error. If writing fails too, that
    // message is printed and the one from Serve is not.
    if (!options.statsPath.empty() && !WriteStats(options.statsPath, stretches)) {
        return Fail("cannot write " + options.statsPath);
    }
    return error.empty() ? 0 : Fail(error);
}
