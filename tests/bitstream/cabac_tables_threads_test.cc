// Decoders created at the same moment in a fresh process all see complete context tables.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/atomics.h"
#include "base/memory.h"
#include "bitstream/cabac_opt.h"

namespace zx {
namespace {

TEST(CabacContextTablesThreads, ConcurrentCreationSeesCompleteTables) {
    int go = 0;
    std::vector<std::thread> threads;
    int bad = 0;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (LoadAcquire(go) == 0) {
            }
            OptimizedCabacDecoder* d = CreateCabacDecoder();
            // The last state of the last set at the last QP is written last.
            const uint8_t want =
                CabacInitState(kCabacInitMn[3][459][0], kCabacInitMn[3][459][1], 51);
            if (d == nullptr || CabacContextTables.state[3][51][459] != want ||
                CabacContextTables.state[0][26][0] != 92) {
                FetchAdd(bad, 1);
            }
            DestroyCabacDecoder(d);
            MemFree(d);
        });
    }
    StoreRelease(go, 1);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(LoadAcquire(bad), 0);
}

}  // namespace
}  // namespace zx
