// The simulated Win32 calls. Each checks its arguments the way the real call
// would refuse them, and records misuse that Windows would punish later
// (a leaked or twice-closed handle, a transfer left pending) as a violation.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "posix/posix_io.h"
#include "simwin/state.h"

using zeb_simwin::detail::Get;
using zeb_simwin::detail::HandleEntry;
using zeb_simwin::detail::Kind;
using zeb_simwin::detail::State;
using zeb_simwin::detail::Violation;

namespace {

constexpr GUID kHidGuid = {
    0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// Table handles are multiples of 4, so 7 cannot collide with one, and Lookup refuses it. The
// console calls compare against this value directly.
constexpr std::uintptr_t kStdOutput = 0x7;
constexpr DWORD kReportSize = zeb_device::kReportSize;

bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Returns FALSE so that a BOOL call can end with `return Fail(code)`. Calls that return a HANDLE
// or a DWORD use it for the error alone and then return their own failure value.
BOOL Fail(DWORD error) {
    Get().lastError = error;
    return FALSE;
}

// Takes the first free slot and grows the table when there is none, so slot 0 gives handle 4 and
// slot 2 gives 12. A closed handle's value can therefore come back for a new object. Growing may
// move the table, so a HandleEntry pointer from Lookup must not be used after this call.
HANDLE NewHandle(HandleEntry entry) {
    State& state = Get();
    std::size_t slot = 0;
    while (slot < state.handles.size() && state.handles[slot].kind != Kind::kFree) {
        ++slot;
    }
    if (slot == state.handles.size()) {
        state.handles.emplace_back();
    }
    state.handles[slot] = std::move(entry);
    return reinterpret_cast<HANDLE>((slot + 1) * 4);
}

// Handle 8 maps to slot 1. Zero, values that are not multiples of 4 (INVALID_HANDLE_VALUE among
// them) and values past the table give null, as does a slot of another kind. Closed slots are
// kFree, so a stale handle fails here until its slot is used again.
HandleEntry* Lookup(HANDLE handle, Kind kind) {
    State& state = Get();
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value == 0 || value % 4 != 0 || value / 4 > state.handles.size()) {
        return nullptr;
    }
    HandleEntry& entry = state.handles[value / 4 - 1];
    return entry.kind == kind ? &entry : nullptr;
}

// Both ends of the pass window are included: firstPass 2 and lastPass 3 list the interface in
// passes 2 and 3. A vanished device stays away whatever the window says, until Reset clears the
// flag.
bool Present(const State& state, std::size_t index, std::uint32_t pass) {
    const zeb_simwin::Interface& interface = state.bus.interfaces[index];
    return !state.vanished[index] && pass >= interface.firstPass && pass <= interface.lastPass;
}

// A transfer signals the device handle itself: the simulation has no events.
void Complete(HandleEntry& device, OVERLAPPED* overlapped, DWORD error, DWORD bytes) {
    // GetOverlappedResult reads the outcome back from these two fields, with 0 in Internal meaning
    // success. The record must therefore stay alive until the caller has collected the result.
    overlapped->Internal = error;
    overlapped->InternalHigh = bytes;
    device.signaled = true;
}

// Finishes a transfer at once: through the OVERLAPPED record when there is
// one, else synchronously.
BOOL Finish(HandleEntry& device, OVERLAPPED* overlapped, LPDWORD moved, DWORD error, DWORD bytes) {
    // The outcome goes into the record for failures too, so a caller that asks GetOverlappedResult
    // afterwards sees the same error and byte count as the direct return.
    if (overlapped != nullptr) {
        Complete(device, overlapped, error, bytes);
    }
    if (moved != nullptr) {
        *moved = bytes;
    }
    if (error != 0) {
        return Fail(error);
    }
    Get().lastError = 0;
    return TRUE;
}

// Calls are numbered from 1, so a fault with `at` 0 matches none. When two faults name the same
// call, the earlier one in the list wins and the other has no effect.
const zeb_simwin::TransferFault* FaultFor(bool write, std::uint32_t call) {
    for (const zeb_simwin::TransferFault& fault : Get().bus.transferFaults) {
        if (fault.write == write && fault.at == call) {
            return &fault;
        }
    }
    return nullptr;
}

// Applies a scripted fault; returns true when the fault decides the call.
bool ApplyFault(const zeb_simwin::TransferFault* fault, HandleEntry& device, OVERLAPPED* overlapped,
                BYTE* readBuffer, LPDWORD moved, BOOL* result) {
    if (fault == nullptr) {
        return false;
    }
    using FaultKind = zeb_simwin::TransferFault::Kind;
    // A write passes a null readBuffer, which is how the short kinds know whether there is a
    // buffer to fill. Each kind sets *result, and true tells the caller to return it without
    // touching the device model or the input queue.
    switch (fault->kind) {
        case FaultKind::kFail:
            *result = Finish(device, overlapped, moved, fault->error, 0);
            return true;
        case FaultKind::kShort:
        case FaultKind::kShortWithError:
            if (readBuffer != nullptr) {
                // The moved bytes get a fixed filler instead of a real reply, so code that goes on
                // to use a short read works on recognisable data. The queued input report is not
                // consumed.
                std::memset(readBuffer, 0xEE, fault->bytes);
            }
            *result = Finish(device, overlapped, moved, 0, fault->bytes);
            // This has to follow Finish, which sets the last error to 0 on success. The call still
            // returns TRUE, so a caller sees this error only if it looks at GetLastError after a
            // success.
            if (fault->kind == FaultKind::kShortWithError) {
                Get().lastError = fault->error;
            }
            return true;
        case FaultKind::kNeverCompletes:
            // Without an OVERLAPPED record there is no way to wait or cancel, so the real call
            // would block for good. The simulation records the misuse and fails the call so that
            // the test run goes on.
            if (overlapped == nullptr) {
                Violation("a synchronous transfer that never completes would hang the caller");
                *result = Fail(ERROR_GEN_FAILURE);
                return true;
            }
            // The entry stays in `pending` and the handle stays unsignaled, so a bounded wait runs
            // out. The caller gets rid of it with CancelIo followed by a waiting
            // GetOverlappedResult.
            device.pending.push_back({overlapped});
            *result = Fail(ERROR_IO_PENDING);
            return true;
    }
    return false;
}

// Runs the device model on a written report and queues its reply on the same handle that wrote it.
// Another handle open on the same interface does not see that reply. An interface without a device
// takes the report and queues nothing.
void DeliverAnswer(State& state, HandleEntry& device, const BYTE* report) {
    const zeb_simwin::Interface& interface = state.bus.interfaces[device.interfaceIndex];
    if (!interface.device) {
        return;
    }
    std::uint8_t reply[zeb_device::kPacketSize];
    // Byte 0 of the report is the report ID, which the model does not take; its packet starts at
    // byte 1.
    const zeb_device::Answer answer = interface.device->Handle(report + 1, reply);
    switch (answer.kind) {
        case zeb_device::Answer::Kind::kReply: {
            // The ID byte is put back in front of the reply, so an answer of 64 bytes is queued as
            // 65. The size follows answer.length, which lets the model produce a shorter report.
            std::vector<std::uint8_t> input(1 + answer.length);
            input[0] = interface.inputReportId;
            std::memcpy(input.data() + 1, reply, answer.length);
            device.inputReports.push_back(std::move(input));
            break;
        }
        case zeb_device::Answer::Kind::kSilent:
            break;
        case zeb_device::Answer::Kind::kVanish:
            // The write that causes this still succeeds. From the next transfer on, the handle
            // gets ERROR_DEVICE_NOT_CONNECTED, and new listings and opens no longer find the
            // interface.
            state.vanished[device.interfaceIndex] = true;
            break;
    }
}

// Checks the OVERLAPPED record of a transfer that starts, and resets the
// handle it signals, as the system does when a transfer starts.
bool StartOverlapped(HandleEntry& device, OVERLAPPED* overlapped) {
    // A handle opened with FILE_FLAG_OVERLAPPED needs a record for each transfer; the null record
    // is accepted only on a handle opened without the flag.
    if (overlapped == nullptr) {
        return !device.overlappedIo;
    }
    if (overlapped->hEvent != nullptr) {
        Violation("an overlapped transfer with an event, which the simulation does not have");
        return false;
    }
    // This is recorded but does not stop the new transfer, so the test sees the misuse and the
    // code under test runs on.
    if (!device.pending.empty()) {
        Violation("a transfer started while an earlier one is still pending");
    }
    // Without this reset, the signal of the previous transfer would make WaitForSingleObject
    // report the new one as ended at once.
    device.signaled = false;
    return true;
}

// Callers record the time before coming here, so tests can check pauses without spending them; the
// thread sleeps only on a real-time bus.
void Pause(DWORD milliseconds) {
    if (Get().bus.realTime) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
}

BOOL Succeed() {
    Get().lastError = 0;
    return TRUE;
}

// Fails the call with the Win32 error of `error`, an errno value.
BOOL FailErrno(int error) {
    return Fail(zeb_posix::Win32Error(error));
}

// The tests run left to right and stop at the first mismatch, so a path shorter than four
// characters is not read past its terminator. Whatever passes is looked up on the bus and does not
// reach the host's files.
bool IsDevicePath(const wchar_t* path) {
    return path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') &&
           path[3] == L'\\';
}

// A Windows path of the host's file system with POSIX's separators.
std::wstring HostPath(const wchar_t* path) {
    std::wstring out = path;
    for (wchar_t& c : out) {
        c = c == L'\\' ? L'/' : c;
    }
    return out;
}

// Whether a handle of the simulation is open on the file `info` describes
// and conflicts with an open that may do `rights` and shares `share`: each of
// the two must share what the other may do.
bool SharingConflict(const struct stat& info, DWORD rights, DWORD share) {
    // Files are matched by device and inode, not by name, so two spellings of one path conflict as
    // they should. Example: a handle open for reading that shares only reading blocks a new open
    // for writing, because its share lacks the write bit. A new reader that does not share writing
    // is likewise refused while a writer is open.
    for (const HandleEntry& entry : Get().handles) {
        if (entry.kind == Kind::kFile && entry.device == info.st_dev &&
            entry.inode == info.st_ino &&
            ((entry.share & rights) != rights || (share & entry.rights) != entry.rights)) {
            return true;
        }
    }
    return false;
}

// Whether the file may be removed or renamed: no handle is open on it
// without FILE_SHARE_DELETE.
bool OpenWithoutDeleteSharing(const struct stat& info) {
    for (const HandleEntry& entry : Get().handles) {
        if (entry.kind == Kind::kFile && entry.device == info.st_dev &&
            entry.inode == info.st_ino && (entry.share & FILE_SHARE_DELETE) == 0) {
            return true;
        }
    }
    return false;
}

// Stats a file that is to be renamed or removed; fails the call when there
// is none, or a handle is open on it without FILE_SHARE_DELETE.
bool StatForRemoval(const std::wstring& name, struct stat* info) {
    // The last error is set on both ways out with false, so callers just return FALSE. On true,
    // *info describes the file, and the caller still has to check for folders and read-only files.
    if (const int error = zeb_posix::StatFile(name.c_str(), info); error != 0) {
        FailErrno(error);
        return false;
    }
    if (OpenWithoutDeleteSharing(*info)) {
        Fail(ERROR_SHARING_VIOLATION);
        return false;
    }
    return true;
}

// Opens a file of the host in three steps: translate access and disposition, apply the refusals
// that the host would not make itself, then open and enter the file in the handle table. The table
// entry keeps rights, sharing and identity, on which the later sharing checks depend.
HANDLE OpenDiskFile(const wchar_t* path, DWORD access, DWORD shareMode, DWORD disposition,
                    DWORD flags) {
    if ((flags & FILE_FLAG_OVERLAPPED) != 0) {
        Violation("overlapped I/O on a disk file, which the simulation does not model");
    }
    int mode = 0;
    if (!zeb_posix::OpenFlags(access, disposition, &mode)) {
        Violation("CreateFileW with a disposition that the simulation does not model");
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = (access & GENERIC_WRITE) != 0;
    const std::wstring name = HostPath(path);
    // The rights are stored in the FILE_SHARE bits so that SharingConflict can mask them directly
    // against another handle's share mode. GENERIC_READ and GENERIC_WRITE are different bits and
    // would not compare.
    const DWORD rights = (reads ? FILE_SHARE_READ : 0) | (writes ? FILE_SHARE_WRITE : 0);
    struct stat info = {};
    // A failed stat is no error yet, since the disposition may create the file; OpenFile decides
    // that and supplies the error. For a file that exists, CREATE_NEW is refused first, then
    // folders and read-only files, and sharing is tested last, which fixes the error a caller sees
    // when several apply.
    if (zeb_posix::StatFile(name.c_str(), &info) == 0) {
        if (disposition == CREATE_NEW) {
            Fail(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        if (S_ISDIR(info.st_mode) || (writes && zeb_posix::ReadOnly(info))) {
            Fail(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        if (SharingConflict(info, rights, shareMode)) {
            Fail(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    }
    int fd = -1;
    if (const int error = zeb_posix::OpenFile(name.c_str(), mode, &fd); error != 0) {
        FailErrno(error);
        return INVALID_HANDLE_VALUE;
    }
    ::fstat(fd, &info);
    // The identity is taken from the open descriptor, because a file created by this very call had
    // none when it was looked up by name.
    HandleEntry file;
    file.kind = Kind::kFile;
    file.fd = fd;
    file.rights = rights;
    file.share = shareMode;
    file.device = info.st_dev;
    file.inode = info.st_ino;
    Succeed();
    return NewHandle(std::move(file));
}

// Writes the whole buffer to a disk file, as a synchronous WriteFile does;
// a full disk fails the call, with the bytes that did reach the file counted.
BOOL WriteDiskFile(HandleEntry& file, const BYTE* buffer, DWORD size, LPDWORD written,
                   LPOVERLAPPED overlapped) {
    // Cleared before the checks, so a refused call reports 0 bytes and not whatever the caller's
    // variable held.
    if (written != nullptr) {
        *written = 0;
    }
    if (overlapped != nullptr) {
        Violation("WriteFile with an OVERLAPPED record on a disk file");
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // `rights` holds what the handle was opened for, not what it shares: the write bit is there
    // only if GENERIC_WRITE was asked for.
    if ((file.rights & FILE_SHARE_WRITE) == 0) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    std::size_t done = 0;
    const int error = zeb_posix::WriteAll(file.fd, buffer, size, &done);
    if (written != nullptr) {
        *written = static_cast<DWORD>(done);
    }
    return error == 0 ? Succeed() : FailErrno(error);
}

}  // namespace

DWORD GetLastError() {
    return Get().lastError;
}

void SetLastError(DWORD error) {
    Get().lastError = error;
}

// Closes files and devices. A device set is not accepted here and counts as a violation, because
// SetupDiDestroyDeviceInfoList is the call that ends it. The same happens on a second close, since
// the first one freed the slot, unless a new object has taken it.
BOOL CloseHandle(HANDLE handle) {
    State& state = Get();
    if (HandleEntry* file = Lookup(handle, Kind::kFile)) {
        const int result = close(file->fd);
        // errno is saved at once, before resetting the entry can run code that changes it. The
        // slot is freed even when close fails, so the handle must not be closed again.
        const int error = errno;
        *file = HandleEntry{};
        return result == 0 ? Succeed() : FailErrno(error);
    }
    if (HandleEntry* device = Lookup(handle, Kind::kDevice)) {
        if (!device->pending.empty()) {
            Violation("a device handle closed with a transfer pending");
        }
        // The path is recorded before the entry is reset, because interfaceIndex is what leads to
        // it. Pending transfers and unread input reports go with the entry.
        state.records.closes.push_back(state.bus.interfaces[device->interfaceIndex].path);
        *device = HandleEntry{};
        state.lastError = 0;
        return TRUE;
    }
    Violation("CloseHandle on a handle that is not open");
    return Fail(ERROR_INVALID_HANDLE);
}

void HidD_GetHidGuid(LPGUID guid) {
    *guid = kHidGuid;
}

BOOL HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
    HandleEntry* entry = Lookup(device, Kind::kDevice);
    if (entry == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Works on an open handle whatever has happened to the device since: the vanished flag is not
    // consulted here, only by transfers, listings and opens.
    const zeb_simwin::Interface& interface = Get().bus.interfaces[entry->interfaceIndex];
    if (interface.attributesFail) {
        return Fail(ERROR_GEN_FAILURE);
    }
    attributes->Size = sizeof(HIDD_ATTRIBUTES);
    attributes->VendorID = interface.vendorId;
    attributes->ProductID = interface.productId;
    attributes->VersionNumber = 0x0100;
    return TRUE;
}

// Like the device's string descriptor: as many units as the buffer holds,
// terminated only when there is room for it.
BOOL HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bufferLength) {
    HandleEntry* entry = Lookup(device, Kind::kDevice);
    if (entry == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    const zeb_simwin::Interface& interface = Get().bus.interfaces[entry->interfaceIndex];
    if (interface.productFail) {
        return Fail(ERROR_GEN_FAILURE);
    }
    auto* out = static_cast<WCHAR*>(buffer);
    const std::size_t room = bufferLength / sizeof(WCHAR);
    const std::wstring& text = interface.product;
    // The loop counts units, not bytes. For \"ZEB ORNA\", room for 9 gives the eight characters
    // and a terminator, room for 8 gives the characters alone, and room for 3 gives \"ZEB\". A
    // caller must bound its own reading by the buffer size.
    for (std::size_t i = 0; i < room && i <= text.size(); ++i) {
        out[i] = i < text.size() ? text[i] : L'\0';
    }
    return TRUE;
}

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags) {
    State& state = Get();
    // Counted before any check, so a listing that fails is a pass too. With classDevsFailInPass 1,
    // the caller's retry is pass 2 and is matched against the interfaces' windows as such.
    const std::uint32_t pass = ++state.records.passes;
    if (enumerator != nullptr || parent != nullptr || classGuid == nullptr ||
        !SameGuid(*classGuid, kHidGuid) || flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
        Violation("SetupDiGetClassDevsW with unexpected arguments");
    }
    if (state.bus.classDevsFailInPass == pass) {
        state.lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    HandleEntry set;
    set.kind = Kind::kDeviceSet;
    set.pass = pass;
    // The set is a snapshot of bus indices. A device that vanishes later is still enumerated from
    // this set, and the caller finds out when it tries to open the path.
    for (std::size_t i = 0; i < state.bus.interfaces.size(); ++i) {
        if (Present(state, i, pass)) {
            set.members.push_back(i);
        }
    }
    return NewHandle(std::move(set));
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA deviceInfo,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 PSP_DEVICE_INTERFACE_DATA interfaceData) {
    HandleEntry* entry = Lookup(set, Kind::kDeviceSet);
    if (entry == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // As in Windows, the caller must fill in cbSize before the call.
    if (deviceInfo != nullptr || interfaceClassGuid == nullptr ||
        !SameGuid(*interfaceClassGuid, kHidGuid) ||
        interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    // This is how an enumeration ends: with two members, indices 0 and 1 succeed and index 2 gives
    // ERROR_NO_MORE_ITEMS, which a caller must tell apart from a real failure.
    if (memberIndex >= entry->members.size()) {
        return Fail(ERROR_NO_MORE_ITEMS);
    }
    interfaceData->InterfaceClassGuid = kHidGuid;
    interfaceData->Flags = 1;
    // Carries the bus index over to SetupDiGetDeviceInterfaceDetailW, which uses it as it stands.
    // The record must therefore come from this call and stay unchanged, and is of no use after a
    // Reset to another bus.
    interfaceData->Reserved = entry->members[memberIndex];
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD detailSize,
                                      DWORD* requiredSize, PSP_DEVINFO_DATA deviceInfo) {
    State& state = Get();
    HandleEntry* entry = Lookup(set, Kind::kDeviceSet);
    if (entry == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // A null buffer is refused even when only the size is wanted, so a caller needs a buffer with
    // cbSize set before it can learn the required size.
    if (deviceInfo != nullptr || detail == nullptr ||
        detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    const zeb_simwin::Interface& interface = state.bus.interfaces[interfaceData->Reserved];
    for (const std::uint32_t pass : interface.detailFailsInPass) {
        // Compared with the pass that made this set, not with the latest one, so a newer listing
        // does not change what an older set answers.
        if (pass == entry->pass) {
            return Fail(ERROR_GEN_FAILURE);
        }
    }
    const std::size_t units = interface.path.size() + 1;
    // The size counts the terminator: a path of 80 characters needs room for 81 units after the
    // offset of DevicePath. It is reported before the size check, so a caller with too small a
    // buffer learns how much to allocate.
    const std::size_t needed =
        offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + units * sizeof(WCHAR);
    if (requiredSize != nullptr) {
        *requiredSize = static_cast<DWORD>(needed);
    }
    if (detailSize < needed) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(detail->DevicePath, interface.path.c_str(), units * sizeof(WCHAR));
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    HandleEntry* entry = Lookup(set, Kind::kDeviceSet);
    if (entry == nullptr) {
        Violation("SetupDiDestroyDeviceInfoList on a set that is not open");
        return Fail(ERROR_INVALID_HANDLE);
    }
    *entry = HandleEntry{};
    return TRUE;
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
    State& state = Get();
    (void)security;
    (void)templateFile;
    if (!IsDevicePath(path)) {
        return OpenDiskFile(path, access, shareMode, disposition, flags);
    }
    // An open is judged by the most recent listing. Before the first one the pass is 0, so an
    // interface with the default firstPass of 1 cannot be opened yet and the call ends in
    // ERROR_FILE_NOT_FOUND.
    const std::uint32_t pass = state.records.passes;
    for (std::size_t i = 0; i < state.bus.interfaces.size(); ++i) {
        const zeb_simwin::Interface& interface = state.bus.interfaces[i];
        if (interface.path != path || !Present(state, i, pass)) {
            continue;
        }
        if (disposition != OPEN_EXISTING) {
            Fail(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        // Two cases give a sharing violation: the scripted holder outside the program, and an
        // exclusive open (share mode 0) while this program already has a handle on the path. The
        // second catches code that reopens a device without closing it first.
        if (interface.heldElsewhere ||
            (shareMode == 0 && zeb_simwin::OpenDeviceHandles(path) > 0)) {
            Fail(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
        HandleEntry device;
        device.kind = Kind::kDevice;
        device.interfaceIndex = i;
        device.overlappedIo = (flags & FILE_FLAG_OVERLAPPED) != 0;
        state.records.opens.push_back({path, access, shareMode, flags});
        state.lastError = 0;
        return NewHandle(std::move(device));
    }
    Fail(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    State& state = Get();
    // Disk files branch off before the counting below, so writes to them do not shift the call
    // numbers of transfer faults and do not appear in the recorded reports.
    if (HandleEntry* disk = Lookup(file, Kind::kFile)) {
        return WriteDiskFile(*disk, static_cast<const BYTE*>(buffer), bytesToWrite, bytesWritten,
                             overlapped);
    }
    HandleEntry* device = Lookup(file, Kind::kDevice);
    if (device == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (!StartOverlapped(*device, overlapped)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const auto* report = static_cast<const BYTE*>(buffer);
    // Counted before the checks that follow, so a write refused for its size or for a vanished
    // device uses up a number. One refused by StartOverlapped does not.
    const std::uint32_t call = ++state.writes;
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    if (state.vanished[device->interfaceIndex]) {
        return Finish(*device, overlapped, bytesWritten, ERROR_DEVICE_NOT_CONNECTED, 0);
    }
    // The HID class driver takes whole output reports of unnumbered reports only.
    if (bytesToWrite != kReportSize || report[0] != 0) {
        return Finish(*device, overlapped, bytesWritten, ERROR_INVALID_PARAMETER, 0);
    }
    // Recorded ahead of the fault, so a report whose write is scripted to fail is still listed.
    // The device model does not see such a report, as a fault returns before DeliverAnswer.
    state.records.written.emplace_back(report, report + kReportSize);
    BOOL result = FALSE;
    if (ApplyFault(FaultFor(true, call), *device, overlapped, nullptr, bytesWritten, &result)) {
        return result;
    }
    // The reply is queued before the write is reported as done, so a read that follows finds it
    // and completes at once.
    DeliverAnswer(state, *device, report);
    return Finish(*device, overlapped, bytesWritten, 0, kReportSize);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
    State& state = Get();
    // Only device handles are accepted; a disk file gets ERROR_INVALID_HANDLE, since reading one
    // is not modelled.
    HandleEntry* device = Lookup(file, Kind::kDevice);
    if (device == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (!StartOverlapped(*device, overlapped)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    auto* out = static_cast<BYTE*>(buffer);
    const std::uint32_t call = ++state.records.reads;
    if (bytesRead != nullptr) {
        *bytesRead = 0;
    }
    // This comes before the queue is looked at, so replies that were waiting when the device
    // vanished can no longer be read.
    if (state.vanished[device->interfaceIndex]) {
        return Finish(*device, overlapped, bytesRead, ERROR_DEVICE_NOT_CONNECTED, 0);
    }
    if (bytesToRead < kReportSize) {
        return Finish(*device, overlapped, bytesRead, ERROR_INVALID_USER_BUFFER, 0);
    }
    BOOL result = FALSE;
    // A fault leaves the queue alone. If read 3 is scripted to fail, its reply stays in front and
    // read 4 receives it, which puts the caller one reply behind.
    if (ApplyFault(FaultFor(false, call), *device, overlapped, out, bytesRead, &result)) {
        return result;
    }
    // A pending read is not completed by a later write: replies go into the queue, where the next
    // ReadFile finds them. The pending one ends only by being cancelled and waited for.
    if (device->inputReports.empty()) {
        if (overlapped == nullptr) {
            Violation("a synchronous read with no input report would hang the caller");
            return Fail(ERROR_GEN_FAILURE);
        }
        device->pending.push_back({overlapped});
        return Fail(ERROR_IO_PENDING);
    }
    const std::vector<std::uint8_t> input = std::move(device->inputReports.front());
    device->inputReports.pop_front();
    std::memcpy(out, input.data(), input.size());
    return Finish(*device, overlapped, bytesRead, 0, static_cast<DWORD>(input.size()));
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                         BOOL wait) {
    HandleEntry* device = Lookup(file, Kind::kDevice);
    if (device == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Only unfinished transfers are in `pending`. If the record is not found, the transfer has
    // ended and its outcome is read from the OVERLAPPED fields below. The record's address is the
    // key, so the caller must pass the one it started with.
    for (auto read = device->pending.begin(); read != device->pending.end(); ++read) {
        if (read->overlapped != overlapped) {
            continue;
        }
        if (!read->cancelling) {
            if (wait) {
                Violation("waiting without limit for a transfer that never completes");
            }
            return Fail(ERROR_IO_INCOMPLETE);
        }
        // A cancelled transfer ends only when somebody waits for its end.
        if (!wait) {
            return Fail(ERROR_IO_INCOMPLETE);
        }
        // The cancelled transfer ends here with 0 bytes, and the code below then returns
        // ERROR_OPERATION_ABORTED. For a caller that has just cancelled, this failure is the
        // expected outcome.
        Complete(*device, read->overlapped, ERROR_OPERATION_ABORTED, 0);
        // Erasing invalidates the iterator, so the loop has to be left right after it.
        device->pending.erase(read);
        break;
    }
    *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != 0) {
        return Fail(static_cast<DWORD>(overlapped->Internal));
    }
    return TRUE;
}

BOOL CancelIo(HANDLE file) {
    HandleEntry* device = Lookup(file, Kind::kDevice);
    if (device == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Cancelling only marks the transfers; they remain pending and the handle stays unsignaled.
    // The caller still has to wait with GetOverlappedResult before it reuses the record or closes
    // the handle, or a violation is recorded. With nothing pending the call succeeds and is
    // counted all the same.
    ++Get().records.cancels;
    for (auto& read : device->pending) {
        read.cancelling = true;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
    HandleEntry* device = Lookup(object, Kind::kDevice);
    if (device == nullptr) {
        Fail(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // The signal is not consumed by the wait, so repeated waits succeed until the next transfer
    // starts. It says that a transfer ended, not that it succeeded; GetOverlappedResult tells
    // which.
    if (device->signaled) {
        return WAIT_OBJECT_0;
    }
    // Nothing else runs in the simulation, so an unsignaled handle stays so.
    if (milliseconds == INFINITE) {
        Violation("an unbounded wait that nothing will end");
        return WAIT_FAILED;
    }
    // Waits that end at once are not recorded, so the list shows only the time-outs that ran out
    // in full.
    Get().records.waits.push_back(milliseconds);
    Pause(milliseconds);
    return WAIT_TIMEOUT;
}

void Sleep(DWORD milliseconds) {
    Get().records.sleeps.push_back(milliseconds);
    Pause(milliseconds);
}

HANDLE GetStdHandle(DWORD which) {
    // Standard output is the one stream modelled; a request for another gives INVALID_HANDLE_VALUE
    // and leaves the last error as it was.
    return which == STD_OUTPUT_HANDLE ? reinterpret_cast<HANDLE>(kStdOutput) : INVALID_HANDLE_VALUE;
}

namespace {

bool IsTerminal() {
    switch (Get().bus.console) {
        case zeb_simwin::Console::kTerminal:
            return true;
        case zeb_simwin::Console::kRedirected:
            return false;
        case zeb_simwin::Console::kAuto:
            break;
    }
    // Reached for kAuto, where the real standard output decides. The scripted settings return
    // earlier, so tests do not depend on where their own output goes.
    return zeb_posix::StdoutIsTerminal();
}

}  // namespace

// A terminal cannot tell its row without a reply on standard input, so the
// row reads as 0; the cursor move keeps whatever row the cursor is on.
BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info) {
    if (reinterpret_cast<std::uintptr_t>(console) != kStdOutput || !IsTerminal()) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    *info = CONSOLE_SCREEN_BUFFER_INFO{};
    info->dwSize = {80, 25};
    // The window's edges are inclusive, so 0 to 79 and 0 to 24 describe the same 80 by 25 cells as
    // dwSize.
    info->srWindow = {0, 0, 79, 24};
    info->dwMaximumWindowSize = {80, 25};
    return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE console, COORD position) {
    if (reinterpret_cast<std::uintptr_t>(console) != kStdOutput || !IsTerminal()) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Recorded in full before the cursor moves, so tests can check the row as well, although only
    // the column is passed on to the terminal.
    Get().records.cursorMoves.push_back(position);
    return zeb_posix::MoveCursorToColumn(position.X) ? TRUE : FALSE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    if (section->initialized != 0) {
        Violation("a critical section initialised twice");
    }
    *section = {1, 0};
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    if (section->initialized == 0) {
        Violation("EnterCriticalSection on a section that does not exist");
    }
    // The section does not block anyone; it only counts nesting, so that an unmatched leave, or a
    // delete while held, can be reported. Entering again while held is accepted and needs one more
    // leave.
    ++section->depth;
    ++Get().records.lockEntries;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    if (section->depth <= 0) {
        Violation("LeaveCriticalSection without a matching enter");
    }
    --section->depth;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    // A section must be initialised and left as often as it was entered before it is deleted.
    // Deleting clears `initialized`, after which it may be initialised again without a violation.
    if (section->initialized == 0 || section->depth != 0) {
        Violation("DeleteCriticalSection on a section that is missing or held");
    }
    *section = {0, 0};
}

BOOL FlushFileBuffers(HANDLE file) {
    HandleEntry* disk = Lookup(file, Kind::kFile);
    if (disk == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Needs a handle opened for writing, as in Windows; fsync by itself would accept a read-only
    // descriptor.
    if ((disk->rights & FILE_SHARE_WRITE) == 0) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    return ::fsync(disk->fd) == 0 ? Succeed() : FailErrno(errno);
}

DWORD GetFileAttributesW(LPCWSTR path) {
    struct stat info = {};
    if (const int error = zeb_posix::StatFile(HostPath(path).c_str(), &info); error != 0) {
        FailErrno(error);
        return INVALID_FILE_ATTRIBUTES;
    }
    // Clears the last error, so that a caller can tell this result from an earlier failure.
    Succeed();
    return zeb_posix::Win32Attributes(info);
}

// Renames on the host, with Windows' refusals: no replacing without
// MOVEFILE_REPLACE_EXISTING, never a folder or a read-only file, no file that
// is open without FILE_SHARE_DELETE. The rename itself is the POSIX layer's.
BOOL MoveFileExW(LPCWSTR existingPath, LPCWSTR newPath, DWORD flags) {
    if ((flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) != 0) {
        Violation("MoveFileExW with flags that the simulation does not model");
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::wstring from = HostPath(existingPath);
    const std::wstring to = HostPath(newPath);
    struct stat source = {};
    // The source is checked before the target, so when both would be refused the caller gets the
    // source's error.
    if (!StatForRemoval(from, &source)) {
        return FALSE;
    }
    struct stat target = {};
    if (zeb_posix::StatFile(to.c_str(), &target) == 0) {
        if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
            return Fail(ERROR_ALREADY_EXISTS);
        }
        // The folder test applies only when the target exists. A folder can still be renamed to a
        // free name, but it can neither replace something nor be replaced.
        if (S_ISDIR(source.st_mode) || S_ISDIR(target.st_mode) || zeb_posix::ReadOnly(target) ||
            OpenWithoutDeleteSharing(target)) {
            return Fail(ERROR_ACCESS_DENIED);
        }
    }
    const int error =
        zeb_posix::MoveFile(from.c_str(), to.c_str(), true, (flags & MOVEFILE_WRITE_THROUGH) != 0);
    return error == 0 ? Succeed() : FailErrno(error);
}

// Removes a file; never a folder or a read-only file, nor a file that is
// open without FILE_SHARE_DELETE.
BOOL DeleteFileW(LPCWSTR path) {
    const std::wstring name = HostPath(path);
    struct stat info = {};
    // The sharing check comes first, so a read-only file that is also open without
    // FILE_SHARE_DELETE gives ERROR_SHARING_VIOLATION and not ERROR_ACCESS_DENIED.
    if (!StatForRemoval(name, &info)) {
        return FALSE;
    }
    if (S_ISDIR(info.st_mode) || zeb_posix::ReadOnly(info)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    const int error = zeb_posix::RemoveFile(name.c_str());
    return error == 0 ? Succeed() : FailErrno(error);
}
