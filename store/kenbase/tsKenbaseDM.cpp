#include "store/kenbase/tsKenbaseDM.h"

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "store/kenbase/tsDBUtilBM.h"

TKenbaseDM::TKenbaseDM(QObject* AOwner, void* P2, void* P3) : TDocbaseDM(AOwner, P2, P3)
{
    FIsNotebase = false;
}

TKenbaseDM::~TKenbaseDM() = default;

void TKenbaseDM::ConnectDocbase(const QString& AFileName, bool AReadOnly)
{
    try {
        // Checked before anything is opened, so that a misuse never closes
        // the base this module already has open.
        TDBUtilBM::CheckConnectParam(FDocbase.get(), AFileName);
        try {
            FDocbase = TDBUtilBM::OpenExisting(AFileName, AReadOnly);
            TDBUtilBM::CheckDBSchema(*FDocbase, {dbtKenbase}, true);
            TDBUtilBM::CheckSchemaObjects(*FDocbase, TBaseTemplate::Kenbase);
            // Raises when its external folder is a link or lies elsewhere.
            TSQLDataBaseHelper::ExtStgDir(*FDocbase);
            CheckNodeIdRange();
            if (!AReadOnly)
                TDBUtilBM::RemakeMissingSchemaObjects(*FDocbase, TBaseTemplate::Kenbase, AFileName);
            // Every Insert, rename or move commits: no commit may wait for the disk.
            FDocbase->CheckpointInBackground();
            FReadOnly = AReadOnly ? 1 : 0;
        } catch (...) {
            // Nothing was changed yet: close without the closing work.
            FDocbase.reset();
            FReadOnly = 0;
            throw;
        }
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "TKenbaseDM.ConnectDocbase: %s", {AFileName}, llWarning);
        throw;
    }
}

bool TKenbaseDM::CheckPriv(TKbPriv APriv, bool AWarning)
{
    const bool granted = APriv != kpFullCtrl || !ReadOnly();
    VerifyMls(granted || !AWarning, QStringLiteral("403\\KbIsReqdOnly"));
    return granted;
}
