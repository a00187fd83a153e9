#pragma once
// TKenbaseDM: the data module of one open kenbase. It opens the file
// read-write or read-only, accepts only a kenbase of the expected schema
// version, and refuses changes to a kenbase opened read-only.

#include "store/docbase/tsDocbaseDM.h"

class TKenbaseDM : public TDocbaseDM {
    Q_OBJECT
public:
    explicit TKenbaseDM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TKenbaseDM() override;

    // A module still connected: "Please Disconnect first" (the open
    // connection stays). A missing file: "403\FileNotExists". A file that is
    // not a kenbase of this version: the schema check's failure. A failed
    // open is logged and leaves no connection behind. A read-only open
    // leaves the file untouched.
    void ConnectDocbase(const QString& AFileName, bool AReadOnly) override;
    // Full control of a kenbase opened read-only is refused: false, or with
    // AWarning the failure "403\KbIsReqdOnly". Everything else is granted.
    bool CheckPriv(TKbPriv APriv, bool AWarning) override;
};
