/*
 * Holds the one registered support block reader in an atomic pointer, so threads can set and read
 * it without a lock.
 */
#include "volumes/SupportBlock.h"

#include <atomic>

namespace {
std::atomic<const SupportBlockReader*> g_supportBlockReader{nullptr};
}

void SetSupportBlockReader(const SupportBlockReader* reader) { g_supportBlockReader.store(reader); }

const SupportBlockReader* GetSupportBlockReader() { return g_supportBlockReader.load(); }
