#pragma once
// The notebase module's clipboard monitor: every change of the system
// clipboard hands the node record it holds (if any) to the module, which
// remembers a cut node.

class TNotebaseDM;

// Starts watching; the watch ends with the module.
void WatchNodeClipboard(TNotebaseDM& ADM);
