/*
 * Runs the planned folder deletions in order, each through the tree deletion, into one shared
 * failure map and restart staging.
 */
#include "removal/RemovalDecisions.h"

namespace RemovalTool {

void DeleteFolders(const std::vector<PlannedFolderDeletion>& folders, FailureMap& failures,
                   RestartStaging& staging) {
    for (const PlannedFolderDeletion& deletion : folders)
        DeleteTreeBelow(deletion.trustedParent, deletion.folder, failures, deletion.clearReadOnly, &staging);
}

}  // namespace RemovalTool
