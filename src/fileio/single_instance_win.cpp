// The Windows side of the single running program: the lock file held open
// with no one else allowed to write it (the system closes the handle when the
// process ends, however it ends), and a named pipe named after the lock file's
// volume and file index, so that every spelling of the program directory
// reaches it. The pipe takes local clients only; its default security lets
// only this user (and administrators) write to it.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "diag/diag.h"
#include "fileio/single_instance.h"

namespace rz::fileio::detail {

namespace {

// How long one peer may take to send its request or to answer it.
constexpr DWORD kPeerTimeMs = 2000;

class Handle {
  public:
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE)
        : h_(h == nullptr ? INVALID_HANDLE_VALUE : h) {}
    Handle(Handle&& other) noexcept : h_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE release() {
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    void reset(HANDLE h = INVALID_HANDLE_VALUE) {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = h == nullptr ? INVALID_HANDLE_VALUE : h;
    }

  private:
    HANDLE h_;
};

std::wstring pipe_name_of(HANDLE lock) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(lock, &info)) return {};
    wchar_t name[96];
    std::swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\rodevezore-%lx-%lx%08lx",
                  static_cast<unsigned long>(info.dwVolumeSerialNumber),
                  static_cast<unsigned long>(info.nFileIndexHigh),
                  static_cast<unsigned long>(info.nFileIndexLow));
    return name;
}

// One overlapped read or write on `pipe`, waited for up to `timeout_ms` and
// given up when `stop` is set; the bytes moved, or -1.
long transfer(HANDLE pipe, bool write, char* data, DWORD size, DWORD timeout_ms,
              HANDLE stop = nullptr) {
    Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) return -1;
    OVERLAPPED ov{};
    ov.hEvent = done.get();
    const BOOL started = write ? WriteFile(pipe, data, size, nullptr, &ov)
                               : ReadFile(pipe, data, size, nullptr, &ov);
    if (!started && GetLastError() != ERROR_IO_PENDING) return -1;
    const HANDLE waits[2] = {done.get(), stop};
    const DWORD woke = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeout_ms);
    if (woke != WAIT_OBJECT_0) CancelIoEx(pipe, &ov);
    DWORD moved = 0;
    if (!GetOverlappedResult(pipe, &ov, &moved, TRUE) || woke != WAIT_OBJECT_0) return -1;
    return static_cast<long>(moved);
}

class WinHost final : public InstanceHost {
  public:
    WinHost(Handle lock, Handle pipe) : lock_(std::move(lock)), pipe_(std::move(pipe)) {
        stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (pipe_ && stop_) thread_ = std::thread([this] { serve(); });
    }
    ~WinHost() override { stop(); }

    void listen(Receiver receive) override {
        if (!receive) stop();
        inbox_.listen(std::move(receive));
    }

  private:
    void stop() {
        if (thread_.joinable()) {
            SetEvent(stop_.get());
            thread_.join();
        }
        // Later starts find no pipe and wait for the lock.
        pipe_.reset();
    }

    bool connect_next() {
        Handle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!connected) return false;
        OVERLAPPED ov{};
        ov.hEvent = connected.get();
        if (ConnectNamedPipe(pipe_.get(), &ov)) return true;
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) return true;
        if (error != ERROR_IO_PENDING) {
            // Wait a moment rather than spin on a pipe that keeps failing.
            WaitForSingleObject(stop_.get(), 200);
            return false;
        }
        const HANDLE waits[2] = {connected.get(), stop_.get()};
        const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woke != WAIT_OBJECT_0) CancelIoEx(pipe_.get(), &ov);
        DWORD unused = 0;
        return GetOverlappedResult(pipe_.get(), &ov, &unused, TRUE) && woke == WAIT_OBJECT_0;
    }

    void serve() {
        while (WaitForSingleObject(stop_.get(), 0) == WAIT_TIMEOUT) {
            if (!connect_next()) {
                DisconnectNamedPipe(pipe_.get());
                continue;
            }
            std::string got;
            for (std::size_t missing; (missing = request_bytes_missing(got)) > 0;) {
                char buf[4096];
                const long n = transfer(pipe_.get(), false, buf,
                                        static_cast<DWORD>(std::min(missing, sizeof buf)),
                                        kPeerTimeMs, stop_.get());
                if (n <= 0) break;
                got.append(buf, static_cast<std::size_t>(n));
            }
            std::optional<InstanceRequest> request = decode_request(got);
            if (request) {
                char ack = 'K';
                if (transfer(pipe_.get(), true, &ack, 1, kPeerTimeMs, stop_.get()) == 1) {
                    // Disconnecting drops what the peer has not read yet: wait
                    // for it to close its end first.
                    char rest = 0;
                    transfer(pipe_.get(), false, &rest, 1, kPeerTimeMs, stop_.get());
                }
            }
            DisconnectNamedPipe(pipe_.get());
            if (request) inbox_.deliver(std::move(*request));
        }
    }

    Handle lock_;
    Handle pipe_;
    Handle stop_;
    RequestInbox inbox_;
    std::thread thread_;
};

HANDLE create_pipe(const std::wstring& name) {
    constexpr DWORD open =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
    HANDLE pipe = CreateNamedPipeW(
        name.c_str(), open,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096,
        0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
        pipe = CreateNamedPipeW(name.c_str(), open, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                1, 4096, 4096, 0, nullptr);
    return pipe;
}

}  // namespace

LockAttempt try_lock(const std::filesystem::path& lock_file) {
    LockAttempt attempt;
    // Others may read it (the holder's process id) but not open it for writing.
    Handle lock(CreateFileW(lock_file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!lock) {
        if (GetLastError() == ERROR_SHARING_VIOLATION)
            attempt.state = LockState::held;
        else
            attempt.host = unguarded_host();
        return attempt;
    }
    // The holder's process id: a later start lets it take the foreground.
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
    DWORD written = 0;
    if (SetFilePointer(lock.get(), 0, nullptr, FILE_BEGIN) == 0)
        WriteFile(lock.get(), pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    SetEndOfFile(lock.get());
    const std::wstring name = pipe_name_of(lock.get());
    Handle pipe(name.empty() ? INVALID_HANDLE_VALUE : create_pipe(name));
    if (!pipe) diag::report(diag::Layer::fileio, "no channel for later starts of the program");
    attempt.state = LockState::taken;
    attempt.host = std::make_unique<WinHost>(std::move(lock), std::move(pipe));
    return attempt;
}

bool hand_over(const std::filesystem::path& lock_file, std::string_view message) {
    Handle lock(CreateFileW(lock_file.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!lock) return false;
    const std::wstring name = pipe_name_of(lock.get());
    char text[32] = {};
    DWORD got = 0;
    ReadFile(lock.get(), text, sizeof text - 1, &got, nullptr);
    const unsigned long pid = std::strtoul(text, nullptr, 10);
    lock.reset();
    if (name.empty()) return false;
    Handle pipe(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr));
    if (!pipe) return false;
    // Only the foreground process may hand the foreground on: the running
    // window comes to the front when it opens the request.
    if (pid != 0) AllowSetForegroundWindow(static_cast<DWORD>(pid));
    std::string data(message);
    if (transfer(pipe.get(), true, data.data(), static_cast<DWORD>(data.size()), kPeerTimeMs) !=
        static_cast<long>(data.size()))
        return false;
    char ack = 0;
    return transfer(pipe.get(), false, &ack, 1, kPeerTimeMs) == 1 && ack == 'K';
}

}  // namespace rz::fileio::detail
