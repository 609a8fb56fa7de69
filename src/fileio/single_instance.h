// One running program per program directory. The record files are read once
// and rewritten whole, so two processes sharing them would erase each other's
// writes. The running program holds a lock on the lock file beside it for its
// whole life and listens on a channel named after that file (an abstract
// socket on Linux, a named pipe on Windows); a later start hands its request
// over on that channel and ends. The lock goes with the process that holds it,
// so a crashed program never blocks the next start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rz::fileio {

// The lock file's name in the program directory.
inline constexpr std::string_view kInstanceLockName = "RodevEzore.lock";

// What a later start asks of the running program.
struct InstanceRequest {
    // An absolute workbook path as UTF-8 to open; empty: come to the front only.
    std::string workbook;
    bool operator==(const InstanceRequest&) const = default;
};

// The running program's side: the lock and the channel, held until destroyed.
class InstanceHost {
  public:
    using Receiver = std::function<void(InstanceRequest)>;
    virtual ~InstanceHost() = default;
    // From now on every request is handed to `receive`, on a thread of the
    // host's own; those that came before are handed over first, on the calling
    // thread. A null `receive` stops listening: later starts then wait for the
    // lock (the process is ending but still writing its records).
    virtual void listen(Receiver receive) = 0;
};

// How claim_instance ended.
struct InstanceClaim {
    // This process is the running one (or the directory cannot be locked, and
    // it runs unguarded as programs did before).
    std::unique_ptr<InstanceHost> host;
    // Another process holds the lock and took the request.
    bool handed_over = false;
    // Neither within the time given: the running program does not answer.
};

// Takes the lock of `program_dir` or hands `request` to the process holding
// it, trying again for up to `patience` while the holder is starting or
// ending. On Windows the holder is allowed to come to the foreground first.
InstanceClaim claim_instance(const std::filesystem::path& program_dir,
                             const InstanceRequest& request,
                             std::chrono::milliseconds patience = std::chrono::seconds(10));

// The wire form of a request, and its reading (nullopt when `bytes` is not
// one whole request). At most kMaxRequestBytes are read from a peer.
inline constexpr std::size_t kMaxRequestBytes = 256 * 1024;
std::string encode_request(const InstanceRequest& request);
std::optional<InstanceRequest> decode_request(std::string_view bytes);
// How many more bytes to read after `prefix`: to the end of the header, then
// to the end of the request it announces (0: whole, or not a request).
std::size_t request_bytes_missing(std::string_view prefix);

namespace detail {

// What the platform's side gives claim_instance (single_instance_posix.cpp,
// single_instance_win.cpp).
enum class LockState { taken, held, unavailable };
struct LockAttempt {
    LockState state = LockState::unavailable;
    std::unique_ptr<InstanceHost> host;  // set when taken or unavailable
};
LockAttempt try_lock(const std::filesystem::path& lock_file);
// The host of a directory that cannot be locked: the program runs as programs
// ran before, one of perhaps several.
std::unique_ptr<InstanceHost> unguarded_host();
// Sends `message` to the holder of `lock_file` and waits briefly for its
// acknowledgement; false when there is no one answering (yet).
bool hand_over(const std::filesystem::path& lock_file, std::string_view message);

// Keeps requests until a receiver is installed; the platforms' hosts use it
// from their channel's thread.
class RequestInbox {
  public:
    void deliver(InstanceRequest request);
    // Hands the kept requests to `receive` on the calling thread, then keeps
    // it for later ones; null drops them from then on.
    void listen(InstanceHost::Receiver receive);

  private:
    std::mutex mutex_;
    InstanceHost::Receiver receive_;
    std::vector<InstanceRequest> kept_;
    bool closed_ = false;
};

}  // namespace detail

}  // namespace rz::fileio
