#pragma once
// The calculator's keypad, integer bit view and memory buffer, placed in the
// frame's keys panel. The bit view follows the frame's numeric results and
// writes its own edits back as results.

#include <QAbstractTableModel>
#include <QList>
#include <QObject>
#include <QVariant>

class QLineEdit;
class QTableView;
class TSuperCalcFrame;

// 8 rows (byte 7 at the top) by 11 columns: word size, bits 7..0, spacer, hex.
class TCalcBitModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Bits 7..4 lie left of colNibbleEdge's right edge, 3..0 right of it.
    enum : int { colWordSize = 0, colNibbleEdge = 4, colHex = 10 };
    using QAbstractTableModel::QAbstractTableModel;

    static int BitOfCell(int ARow, int ACol);
    void SetState(qint64 AValue, int AWordSize);
    qint64 Value() const { return FValue; }
    int WordSize() const { return FWordSize; }

    int rowCount(const QModelIndex& AParent = {}) const override { return AParent.isValid() ? 0 : 8; }
    int columnCount(const QModelIndex& AParent = {}) const override { return AParent.isValid() ? 0 : 11; }
    QVariant data(const QModelIndex& AIndex, int ARole) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override;

signals:
    // A hex cell was edited: the byte ARow stands for gets AByte.
    void ByteEdited(int ARow, int AByte);

private:
    qint64 FValue = 0;
    int FWordSize = 0;
};

class TCalcKeys : public QObject {
    Q_OBJECT
public:
    enum TBufOp : int { boStore, boAdd, boSub, boClear, boUndo };
    explicit TCalcKeys(TSuperCalcFrame* AFrame);

    // A qint64 is taken whole, a double rounded; anything else empties the view.
    void SetIntValue(const QVariant& ANumber, int AWordSize);
    void ClearIntValue();
    void Reinterpret(int AWordSize);
    void BufferOp(int AOp);
    void ReadBuffer();
    void ShiftLeft();
    void ShiftRight();
    void NegateAll();
    QString HexText() const;
    QString BinText() const;

    qint64 IntValue() const { return FModel->Value(); }
    int WordSize() const { return FModel->WordSize(); }
    // The buffer's number as the result had it: a qint64 kept whole or a
    // double; invalid when the buffer is empty.
    QVariant Buffer() const { return FBuffer; }
    QTableView* BitView() const { return FView; }

private:
    void BuildKeys();
    void BuildBitView();
    void CellClicked(const QModelIndex& AIndex);
    void EditNextRow(int ARow);
    void ShowBuffer();
    // Takes a text typed into the buffer's box; false, with the buffer's
    // value shown again (and a beep when asked), when it reads as no number.
    bool BufferTyped(bool ABeepOnRefusal = true);

    TSuperCalcFrame* FFrame;
    TCalcBitModel* FModel;
    QTableView* FView = nullptr;
    QLineEdit* FBufEdit = nullptr;
    QVariant FBuffer;
    QList<QVariant> FBufValStack;
    bool FReinterpreting = false;
};
