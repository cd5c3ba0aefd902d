// The reliability suite's program:
//   torture --sample=N   fail every N-th counted call (1: every one), soak
//                        and load at full size only with --sample=1
//   torture --verbose    one line per run: the call failed, results, messages
//   torture --k=K        only the run that fails call K, in each scenario
// It ends with the report table.
#include <winsock2.h>

#include <cstdlib>
#include <cstring>

#include "torture/harness.h"

int main(int argc, char **argv) {
    auto &options = xfer::test::TheOptions();
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sample=", 9) == 0) {
            options.sample = std::max(1L, std::atol(argv[i] + 9));
        } else if (std::strncmp(argv[i], "--k=", 4) == 0) {
            options.only = std::atol(argv[i] + 4);
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            options.verbose = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    options.quick = options.sample != 1;

    WSADATA winsock;
    WSAStartup(MAKEWORD(2, 2), &winsock);
    testing::InitGoogleTest(&argc, argv);
    xfer::test::InstallHarness();
    const int result = RUN_ALL_TESTS();
    xfer::test::PrintReport();
    xfer::test::UninstallLayer();
    WSACleanup();
    return result;
}
