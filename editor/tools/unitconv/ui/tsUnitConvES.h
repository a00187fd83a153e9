#pragma once
// The unit converter's tool sheet (document type 43): one TUnitConvFrame,
// nothing stored with the node. Closing the sheet writes the changed unit
// orders.

#include "editor/framework/ui/tsEditorSheet.h"

class TSQLDatabase;
class TUnitConvFrame;

class TUnitConvES : public TEditorSheet {
    Q_OBJECT
public:
    // AComRes: the common-resources connection; nil takes the program's.
    explicit TUnitConvES(QWidget* AOwner, TSQLDatabase* AComRes = nullptr);
    ~TUnitConvES() override;

    int GetDocType() override { return 43; }
    bool IsEmpty() override { return false; }
    bool Modified() override { return false; }
    void CloseContent() override;

    TUnitConvFrame* Frame() const { return FFrame; }

private:
    TUnitConvFrame* FFrame;
};

// Makes the tool frame open TUnitConvES for document type 43.
void RegisterUnitConvSheet();
