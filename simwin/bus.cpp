/*
 * Holds the one shared state behind the simulated Win32 calls and the helpers with which tests
 * script and inspect it. The first access builds a default bus, lets the scenario named in the
 * environment replace its interfaces, and exits with status 3 if that scenario is refused. Later
 * accesses return the same object, so a reset swaps the contents and not the state itself.
 */
#include "simwin/bus.h"

#include <cstdlib>
#include <cwchar>

#include "simwin/state.h"
#include "zeb_config.h"

namespace zeb_simwin {

namespace detail {

State& Get() {
    static State state;
    if (!state.loaded) {
        state.loaded = true;
        Bus bus = DefaultBus();
        bus.realTime = true;
        if (const char* file = std::getenv("ZEB_SIM_SCENARIO"); file != nullptr && *file != 0) {
            const std::string error = LoadScenario(file, &bus);
            if (!error.empty()) {
                std::fprintf(stderr, "simulated platform: %s\n", error.c_str());
                std::exit(3);
            }
        }
        state.bus = std::move(bus);
        state.vanished.assign(state.bus.interfaces.size(), false);
    }
    return state;
}

void Violation(const std::string& what) {
    Get().records.violations.push_back(what);
}

}  // namespace detail

Interface ZebOrnaInterface(const std::wstring& path) {
    Interface interface;
    interface.path = path;
    interface.vendorId = kZebVendorId;
    interface.productId = zeb_device::kProductId;
    interface.product = L"ZEB ORNA";
    interface.device = std::make_shared<zeb_device::ZebOrna>();
    return interface;
}

std::wstring ZebOrnaPath(std::uint32_t n) {
    wchar_t instance[16];
    std::swprintf(instance, sizeof instance / sizeof instance[0], L"%04u", n);
    return L"\\\\?\\hid#vid_zeb&pid_0005#1&zeb&0&" + std::wstring(instance) +
           L"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

Bus DefaultBus() {
    Bus bus;
    bus.interfaces.push_back(ZebOrnaInterface(ZebOrnaPath(0)));
    return bus;
}

// The first Reset still goes through Get's loading, so a scenario in the environment is read
// before this bus replaces it. The vanished flags are sized from state.bus, because `bus` has been
// moved from by then.
void Reset(Bus bus) {
    detail::State& state = detail::Get();
    state.bus = std::move(bus);
    state.records = Records{};
    state.handles.clear();
    state.vanished.assign(state.bus.interfaces.size(), false);
    state.writes = 0;
    state.lastError = 0;
}

const Records& Recorded() {
    return detail::Get().records;
}

std::size_t OpenHandleCount() {
    std::size_t count = 0;
    for (const detail::HandleEntry& entry : detail::Get().handles) {
        count += entry.kind != detail::Kind::kFree ? 1 : 0;
    }
    return count;
}

std::size_t OpenDeviceHandles(const std::wstring& path) {
    const detail::State& state = detail::Get();
    std::size_t count = 0;
    // The kind is tested first: other kinds leave interfaceIndex at 0, which would match the first
    // interface or, on an empty bus, none.
    for (const detail::HandleEntry& entry : state.handles) {
        if (entry.kind == detail::Kind::kDevice &&
            state.bus.interfaces[entry.interfaceIndex].path == path) {
            ++count;
        }
    }
    return count;
}

}  // namespace zeb_simwin
