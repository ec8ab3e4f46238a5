#include "nrt/session_registry.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <unordered_map>

namespace nrt {
namespace {

// Sharded by number, each shard on its own cache line: calls on different sessions take
// different locks and write different lines, so they do not slow each other down.
constexpr std::size_t kShardCount = 64;

struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<ViSession, const void*> objects;
    std::unordered_map<const void*, int> holds;  // service-request handlers running, by object
    std::condition_variable released;
};

Shard& ShardOf(ViSession vi) {
    static Shard shards[kShardCount];
    return shards[vi % kShardCount];
}

// The object the calling thread's handler holds: a callback may close its own session.
thread_local const void* heldByThisThread = nullptr;

int OtherHolds(Shard& shard, const void* data) {
    const auto found = shard.holds.find(data);
    const int holds = found == shard.holds.end() ? 0 : found->second;
    return holds - (heldByThisThread == data ? 1 : 0);
}

}  // namespace

void RegisterSession(ViSession vi, const DriverSession* session) {
    Shard& shard = ShardOf(vi);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.objects[vi] = session;
}

void UnregisterSession(ViSession vi) {
    Shard& shard = ShardOf(vi);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.objects.erase(vi);
}

bool IsOwnSession(ViSession vi, const void* data) {
    Shard& shard = ShardOf(vi);
    std::lock_guard<std::mutex> lock(shard.mutex);
    const auto found = shard.objects.find(vi);
    return found != shard.objects.end() && found->second == data;
}

HandlerHold::HandlerHold(const void* data) {
    if (data == nullptr) return;
    // Service requests are rare: looking through every shard costs nothing that matters.
    for (std::size_t i = 0; i < kShardCount && session_ == nullptr; ++i) {
        Shard& shard = ShardOf(static_cast<ViSession>(i));
        std::lock_guard<std::mutex> lock(shard.mutex);
        for (const auto& entry : shard.objects) {
            if (entry.second != data) continue;
            ++shard.holds[data];
            session_ = const_cast<DriverSession*>(static_cast<const DriverSession*>(data));
            vi_ = entry.first;
            break;
        }
    }
    if (session_ != nullptr && heldByThisThread == nullptr) heldByThisThread = data;
}

HandlerHold::~HandlerHold() {
    if (session_ == nullptr) return;
    if (heldByThisThread == session_) heldByThisThread = nullptr;
    Shard& shard = ShardOf(vi_);
    std::lock_guard<std::mutex> lock(shard.mutex);
    // The object may be gone by now (closed from its own callback): it is only a key here.
    if (--shard.holds[session_] == 0) shard.holds.erase(session_);
    shard.released.notify_all();
}

bool HandlersHold(ViSession vi, const void* data) {
    Shard& shard = ShardOf(vi);
    std::lock_guard<std::mutex> lock(shard.mutex);
    return OtherHolds(shard, data) > 0;
}

void WaitForHandlers(ViSession vi, const void* data) {
    Shard& shard = ShardOf(vi);
    std::unique_lock<std::mutex> lock(shard.mutex);
    shard.released.wait(lock, [&] { return OtherHolds(shard, data) <= 0; });
}

}  // namespace nrt
