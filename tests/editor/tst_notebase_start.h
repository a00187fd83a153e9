#pragma once
// The notebase module started on a fresh notebase "nb.tnb" in AHome, with a
// cheap password hash, as the editor fixtures that need a real notebase use it.

#include "store/notebase/tsNotebaseDM.h"
#include "store/schema/tsBaseTemplate.h"
#include "support/TestSupport.h"

inline TNotebaseDM& StartFreshNotebase(const TTempHome& AHome)
{
    TNotebaseDM::InitNoteDM(true);
    TNotebaseDM& nb = *TNotebaseDM::Instance();
    nb.SetPasswordIterations(1000);
    const QString file = AHome.FilePath(QStringLiteral("nb.tnb"));
    CreateBaseFromTemplate(TBaseTemplate::Notebase, file);
    nb.OpenNotebase(file, QStringLiteral("pw"), true);
    return nb;
}
