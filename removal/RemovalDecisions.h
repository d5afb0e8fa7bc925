// The folder deletions of the removal, as planned by finder/RemovalPlan.h (which Find lists by).
#pragma once

#include <vector>

#include "finder/RemovalPlan.h"
#include "removal/FileTree.h"
#include "removal/RestartStaging.h"

namespace RemovalTool {

// Deletes the planned folders into failures, each from its trusted parent; files refused with
// "access denied" go to the staging for the next restart. A folder that is itself a link never
// gets here (the plan refuses it); the tree deletion, which only unlinks a link, is the second guard.
void DeleteFolders(const std::vector<PlannedFolderDeletion>& folders, FailureMap& failures, RestartStaging& staging);

}  // namespace RemovalTool
