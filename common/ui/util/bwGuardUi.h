#pragma once
// Scope-guard helpers that need the GUI.

#include "common/util/bwGuard.h"

// Shows the wait cursor now and restores the previous cursor when the guard
// releases.
void GuardWaitCursor(TbwGuard& AGuard);

// A dialog of a form class (owner nil, the two caller pointers), held by the
// guard so that it is freed when the routine leaves.
template <class TForm>
TForm* NewQuarnForm(TbwGuard& AGuard, void* P2 = nullptr, void* P3 = nullptr)
{
    return AGuard.GuardObj(new TForm(nullptr, P2, P3));
}
