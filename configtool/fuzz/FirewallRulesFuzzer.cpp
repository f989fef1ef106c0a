// The printer's "firewall" table text as the firewall page and the network dialog read it, and the
// table written back from what was read: writing and reading again keeps every rule.
#include "FirewallRule.h"
#include "FuzzApplication.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startFuzzApplication(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray table(reinterpret_cast<const char*>(data), static_cast<int>(size));
    FirewallRuleList rules;
    rules.addFromTable(table);
    for (const bool withSecondPort : {false, true}) {
        FirewallRuleList again;
        again.addFromTable(rules.toTableData(withSecondPort));
        if (again.count() != rules.count()) {
            std::abort();
        }
    }
    (void)rules.rawRuleId();
    return 0;
}
