#pragma once
// Scope-guard helpers that need the GUI.

class TbwGuard;

// Shows the wait cursor now and restores the previous cursor when the guard
// releases.
void GuardWaitCursor(TbwGuard& AGuard);
