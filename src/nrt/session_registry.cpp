#include "nrt/session_registry.hpp"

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
};

Shard& ShardOf(ViSession vi) {
    static Shard shards[kShardCount];
    return shards[vi % kShardCount];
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

}  // namespace nrt
