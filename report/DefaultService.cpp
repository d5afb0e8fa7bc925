// The build's service, from its generated header, alone in this file: a program built for a
// test against other servers links its own copy of this file, made with another header, and
// everything else unchanged.
#include "common/Utf.h"
#include "report/BugReport.h"
#include "report/BugTrackerService.h"

BugTrackerConfig DefaultBugTrackerConfig() {
    BugTrackerConfig config;
    config.serviceUrl = WinCommon::ToWide(BugTrackerService::kUrl);
    config.serviceNamespace = BugTrackerService::kNamespace;
    return config;
}
