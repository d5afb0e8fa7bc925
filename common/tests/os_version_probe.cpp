// Prints what version detection answers in a fresh process: "<version> <wow64>".
#include <cstdio>

#include "common/OSVersion.h"

int main() {
    Common::OSVersion version;
    std::printf("%d %d\n", static_cast<int>(version.GetVersion()), Common::OSVersion::IsWow64() ? 1 : 0);
    return 0;
}
