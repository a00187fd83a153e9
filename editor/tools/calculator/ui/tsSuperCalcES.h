#pragma once
// The calculator's tool sheet (document type 44): one calculator frame; what
// it saves is the list of recently calculated formulas.

#include "editor/framework/ui/tsEditorSheet.h"

class TSuperCalcFrame;

class TSuperCalcES : public TEditorSheet {
    Q_OBJECT
public:
    explicit TSuperCalcES(QWidget* AOwner);

    static constexpr int DocType = 44;
    int GetDocType() override { return DocType; }
    bool IsEmpty() override { return false; }
    bool Modified() override;
    TSuperCalcFrame* Frame() const { return FFrame; }

protected:
    bool GetReadOnly() override { return false; }
    void SaveToDB() override;

private:
    TSuperCalcFrame* FFrame = nullptr;
};

// Lets the tool frame make calculator sheets.
void RegisterSuperCalcSheet();
