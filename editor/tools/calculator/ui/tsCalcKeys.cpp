#include "editor/tools/calculator/ui/tsCalcKeys.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <cmath>

#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/ui/mls/bwAction.h"
#include "editor/tools/calculator/tsCalcEngine.h"
#include "editor/tools/calculator/ui/tsSuperCalcFrame.h"

namespace {

bool IsWordSizeRow(int ARow)
{
    return ARow == 0 || ARow == 4 || ARow == 6 || ARow == 7;
}

QString Code(const char* ACode)
{
    return MlsText(QString::fromLatin1(ACode));
}

// The byte cell's editor: two hex digits, upper-cased as typed. An unfilled
// place reads as 0, so what the cell shows is what it stores. Other
// printable keys are dropped before the mask sees them: a masked edit would
// clear its selection even for a key it then refuses.
class THexEdit : public QLineEdit {
public:
    explicit THexEdit(QWidget* AParent) : QLineEdit(AParent) { setInputMask(QStringLiteral(">hh;0")); }

protected:
    void keyPressEvent(QKeyEvent* AEvent) override
    {
        const QString text = AEvent->text();
        if (text.size() == 1 && text.at(0).isPrint() && !IsHexDigit(text.at(0))) {
            AEvent->accept();
            return;
        }
        QLineEdit::keyPressEvent(AEvent);
    }

private:
    static bool IsHexDigit(QChar AChar)
    {
        return (AChar >= u'0' && AChar <= u'9') || (AChar >= u'a' && AChar <= u'f') || (AChar >= u'A' && AChar <= u'F');
    }
};

// A digit typed into the second place moves the edit on to the next row.
class THexDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    std::function<void(int)> OnFull;

    QWidget* createEditor(QWidget* AParent, const QStyleOptionViewItem&, const QModelIndex& AIndex) const override
    {
        auto* editor = new THexEdit(AParent);
        const int row = AIndex.row();
        connect(editor, &QLineEdit::textEdited, editor, [this, editor, row] {
            if (editor->cursorPosition() < 2 || !OnFull)
                return;
            auto* self = const_cast<THexDelegate*>(this);
            QTimer::singleShot(0, editor, [self, editor, row] {
                emit self->commitData(editor);
                emit self->closeEditor(editor);
                self->OnFull(row);
            });
        });
        return editor;
    }
    void setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const override
    {
        // text() leaves out the blanks, which are zeros here; the shown text has them in place.
        AModel->setData(AIndex, static_cast<QLineEdit*>(AEditor)->displayText(), Qt::EditRole);
    }
};

// Column 0 is a row of buttons, and a line of the same colour after bit 4
// splits each byte into the two digits of its hex form.
class TBitCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override
    {
        QStyledItemDelegate::paint(APainter, AOption, AIndex);
        if (AIndex.column() == TCalcBitModel::colNibbleEdge) {
            const QRect& r = AOption.rect;
            APainter->fillRect(QRect(r.right() - 1, r.top(), 2, r.height()), AOption.palette.button());
        }
    }
};

// ABuffer + AResult (or - AResult) as the expression's operators give it;
// invalid where they refuse it (a 64-bit overflow, an infinity out of finite
// numbers, a NaN).
QVariant BufferSum(const QVariant& ABuffer, const QVariant& AResult, bool AAdd)
{
    try {
        return AAdd ? CalcAdd(ABuffer, AResult) : CalcSubtract(ABuffer, AResult);
    } catch (const ECalcError&) {
        return QVariant();
    }
}

}  // namespace

int TCalcBitModel::BitOfCell(int ARow, int ACol)
{
    Verify(ARow >= 0 && ARow <= 7 && ACol >= 1 && ACol <= 8, QStringLiteral("Invalid Row or Col value"));
    return 64 - 8 * ARow - ACol;
}

void TCalcBitModel::SetState(qint64 AValue, int AWordSize)
{
    beginResetModel();
    FValue = AValue;
    FWordSize = AWordSize;
    endResetModel();
}

QVariant TCalcBitModel::data(const QModelIndex& AIndex, int ARole) const
{
    const int row = AIndex.row();
    const int col = AIndex.column();
    const quint64 bits = static_cast<quint64>(FValue);
    const int byteNo = 7 - row;
    if (col == colWordSize) {
        if (!IsWordSizeRow(row))
            return ARole == Qt::BackgroundRole ? QVariant(QApplication::palette().button()) : QVariant();
        switch (ARole) {
        case Qt::DisplayRole:
            return QStringLiteral("%1B").arg(8 - row);
        case Qt::ToolTipRole:
            return 8 - row == FWordSize ? Code("415\\CurWordSize").replace(QStringLiteral("%d"), QString::number(FWordSize))
                                        : Code("415\\ClickWordSize").replace(QStringLiteral("%d"), QString::number(8 - row));
        case Qt::FontRole: {
            QFont font;
            font.setBold(8 - row == FWordSize);
            return font;
        }
        case Qt::BackgroundRole:
            return QApplication::palette().button();
        default:
            return {};
        }
    }
    if (col >= 1 && col <= 8) {
        const int bit = BitOfCell(row, col);
        if (ARole == Qt::DisplayRole && bit < FWordSize * 8)
            return QString(((bits >> bit) & 1) ? u'1' : u'0');
        if (ARole == Qt::ToolTipRole)
            return QStringLiteral("bit %1").arg(bit);
        return {};
    }
    if (col == colHex) {
        if ((ARole == Qt::DisplayRole || ARole == Qt::EditRole) && byteNo < FWordSize)
            return QStringLiteral("%1").arg((bits >> (8 * byteNo)) & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
        if (ARole == Qt::ToolTipRole)
            return QStringLiteral("Byte %1").arg(byteNo);
    }
    return {};
}

QVariant TCalcBitModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    if (AOrientation != Qt::Horizontal)
        return {};
    if (ARole == Qt::DisplayRole) {
        if (ASection == colWordSize)
            return QStringLiteral("WS");
        if (ASection >= 1 && ASection <= 8)
            return QString::number(8 - ASection);
        if (ASection == colHex)
            return QStringLiteral("Hex");
    }
    if (ARole == Qt::ToolTipRole && ASection == colWordSize)
        return QStringLiteral("Word Size");
    return {};
}

Qt::ItemFlags TCalcBitModel::flags(const QModelIndex& AIndex) const
{
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (AIndex.column() == colHex && FWordSize > 0 && AIndex.row() >= 8 - FWordSize)
        result |= Qt::ItemIsEditable;
    return result;
}

bool TCalcBitModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole)
{
    if (ARole != Qt::EditRole || !(flags(AIndex) & Qt::ItemIsEditable))
        return false;
    bool ok = false;
    const int byte = AValue.toString().toInt(&ok, 16);
    if (!ok || byte < 0 || byte > 0xFF)
        return false;
    emit ByteEdited(AIndex.row(), byte);
    return true;
}

TCalcKeys::TCalcKeys(TSuperCalcFrame* AFrame) : QObject(AFrame), FFrame(AFrame), FModel(new TCalcBitModel(this))
{
    BuildKeys();
    BuildBitView();
    connect(FFrame, &TSuperCalcFrame::BitValue, this, [this](const QVariant& ANumber, int AWordSize) {
        if (!FReinterpreting)
            SetIntValue(ANumber, AWordSize);
    });
    connect(FFrame, &TSuperCalcFrame::BitCleared, this, [this] { ClearIntValue(); });
}

void TCalcKeys::BuildKeys()
{
    QWidget* panel = FFrame->KeysPanel();
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    static_cast<QBoxLayout*>(panel->layout())->addLayout(grid);
    int index = 0;
    const auto key = [&](const char* AName, const QString& ACaption, const QString& AHint,
                         std::function<void()> AWork) {
        auto* button = new QPushButton(panel);
        // The formula box keeps its focus and selection for the wrapping keys.
        button->setFocusPolicy(Qt::NoFocus);
        button->setObjectName(QStringLiteral("btn") + QString::fromLatin1(AName + 3));
        auto* action = new QAction(ACaption, FFrame);
        action->setObjectName(QString::fromLatin1(AName));
        action->setToolTip(AHint.isEmpty() ? ACaption : AHint);
        connect(action, &QAction::triggered, this, [work = std::move(AWork)] { GuardCall(work); });
        LinkButtonToAction(button, action);
        grid->addWidget(button, index / 8, index % 8);
        ++index;
    };
    const auto insert = [this](const QString& AText, bool AWrap = false) {
        return [this, AText, AWrap] { FFrame->InsertIntoFormula(AText, AWrap); };
    };
    for (int digit = 0; digit <= 9; ++digit) {
        const QByteArray name = "actNum" + QByteArray::number(digit);
        key(name.constData(), QString::number(digit), {}, insert(QString::number(digit)));
    }
    key("actAdd", "+", {}, insert(" + "));
    key("actSub", "-", {}, insert(" - "));
    key("actMulti", "*", {}, insert(" * "));
    key("actDiv", "/", {}, insert(" / "));
    key("actMod", "mod", "7 mod 2 => 1", insert(" mod "));
    key("actIntDiv", "div", "5 div 2 => 2", insert(" div "));
    key("actSHL", "shl", "2 shl 1 => 4", insert(" shl "));
    key("actSHR", "shr", "4 shr 1 => 2", insert(" shr "));
    key("actNOT", "not", "not 1 => 0", insert(" not "));
    key("actAND", "and", {}, insert(" and "));
    key("actOR", "or", "1 or 0 => 1", insert(" or "));
    key("actXOR", "xor", "0 xor 1 => 1", insert(" xor "));
    key("actSqr", "^2", "Sqr(3) => 9", insert(" Sqr", true));
    key("actSqrt", QStringLiteral("2\u221A"), "Sqrt(9) => 3", insert(" Sqrt", true));
    key("actPower", "^x", "Power(2,3) => 8", insert(" Power", true));
    key("actLog", QStringLiteral("x\u221A"), "Log(2,8) => 3", insert(" Log", true));
    const auto now = [this](const char* AFormat) {
        return [this, AFormat] {
            const QString text = QDateTime::currentDateTime().toString(QString::fromLatin1(AFormat));
            FFrame->InsertIntoFormula(u'\'' + text + u'\'', false);
        };
    };
    key("actDate", "D", Code("415\\actDate2"), now("yyyy-MM-dd"));
    key("actTime", "T", Code("415\\actTime2"), now("hh:mm:ss"));
    key("actDateTime", "DT", Code("415\\actDateTime2"), now("yyyy-MM-dd hh:mm:ss"));
    key("actArray", "[ . ]", Code("415\\actArray2"), insert("[1,2,3]"));
    key("actBracket", "(  )", {}, insert("( )"));
    key("actPi", "Pi", "3.1415926...", insert("3.14159265"));

    index = ((index + 7) / 8) * 8;
    key("actBufStore", "MS", Code("415\\actBufStore"), [this] { BufferOp(boStore); });
    key("actBufAdd", "M+", Code("415\\actBufAdd"), [this] { BufferOp(boAdd); });
    key("actBufSub", "M-", Code("415\\actBufSub"), [this] { BufferOp(boSub); });
    key("actBufRead", "MR", Code("415\\actBufRead"), [this] { ReadBuffer(); });
    key("actBufClear", "MC", Code("415\\actBufClear"), [this] { BufferOp(boClear); });
    key("actBufUndo", "MU", Code("415\\actBufUndo"), [this] { BufferOp(boUndo); });
    // The buffer is a number edit of its own: a value typed there is what MR
    // reads and M+ adds to, read as a float parameter is read. Nothing typed
    // is dropped on the way: a text that reads as no number is refused
    // whole once it is finished.
    auto* bufLabel = new QLabel(Code("415\\Buffer"), panel);
    bufLabel->setObjectName(QStringLiteral("lblBuffer"));
    FBufEdit = new QLineEdit(panel);
    FBufEdit->setObjectName(QStringLiteral("edtBuffer"));
    bufLabel->setBuddy(FBufEdit);
    connect(FBufEdit, &QLineEdit::editingFinished, this, [this] { GuardCall([this] { BufferTyped(); }); });
    index = ((index + 7) / 8) * 8;
    key("actShl1Bit", Code("415\\actShl1Bit"), {}, [this] { ShiftLeft(); });
    key("actShr1Bit", Code("415\\actShr1Bit"), {}, [this] { ShiftRight(); });
    key("actNotAll", Code("415\\actNotAll"), {}, [this] { NegateAll(); });
    key("actCopyHex", Code("415\\actCopyHex"), Code("415\\actCopyHex2"), [this] {
        if (WordSize() > 0)
            QApplication::clipboard()->setText(HexText());
    });
    key("actCopyBin", Code("415\\actCopyBin"), Code("415\\actCopyBin2"), [this] {
        if (WordSize() > 0)
            QApplication::clipboard()->setText(BinText());
    });
    // The buffer takes the free end of the bit keys' row, three keys wide, so
    // the sheet stays short enough for the parameter grid to show on a
    // laptop screen.
    grid->addWidget(bufLabel, index / 8, 5, Qt::AlignRight);
    grid->addWidget(FBufEdit, index / 8, 6, 1, 2);
}

void TCalcKeys::BuildBitView()
{
    QWidget* panel = FFrame->KeysPanel();
    FView = new QTableView(panel);
    FView->setObjectName(QStringLiteral("grdBits"));
    FView->setModel(FModel);
    FView->setItemDelegate(new TBitCellDelegate(FView));
    auto* delegate = new THexDelegate(FView);
    delegate->OnFull = [this](int ARow) { EditNextRow(ARow); };
    FView->setItemDelegateForColumn(TCalcBitModel::colHex, delegate);
    FView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    FView->setSelectionMode(QAbstractItemView::SingleSelection);
    FView->verticalHeader()->hide();
    FView->horizontalHeader()->setMinimumSectionSize(4);
    for (int col = 0; col < FModel->columnCount(); ++col)
        FView->setColumnWidth(col, col == 9 ? 4 : (col == TCalcBitModel::colHex ? 36 : 24));
    FView->verticalHeader()->setDefaultSectionSize(18);
    FView->setMinimumHeight(8 * 18 + FView->horizontalHeader()->sizeHint().height() + 4);
    static_cast<QBoxLayout*>(panel->layout())->addWidget(FView);
    FView->setCurrentIndex(FModel->index(0, 1));
    connect(FView, &QTableView::clicked, this, [this](const QModelIndex& AIndex) {
        GuardCall([&] { CellClicked(AIndex); });
    });
    connect(FModel, &TCalcBitModel::ByteEdited, this, [this](int ARow, int AByte) {
        const int shift = 8 * (7 - ARow);
        quint64 bits = static_cast<quint64>(IntValue());
        bits = (bits & ~(quint64(0xFF) << shift)) | (quint64(AByte) << shift);
        const int ws = WordSize();
        // Deferred: the model must not be reset while its editor still commits.
        QTimer::singleShot(0, this, [this, bits, ws] {
            FModel->SetState(static_cast<qint64>(bits), ws);
            Reinterpret(ws);
        });
    });
}

void TCalcKeys::EditNextRow(int ARow)
{
    if (ARow > 6)
        return;
    QTimer::singleShot(0, this, [this, ARow] {
        const QModelIndex next = FModel->index(ARow + 1, TCalcBitModel::colHex);
        FView->setFocus();
        FView->setCurrentIndex(next);
        FView->edit(next);
    });
}

void TCalcKeys::CellClicked(const QModelIndex& AIndex)
{
    const int row = AIndex.row();
    const int col = AIndex.column();
    const int ws = WordSize();
    if (ws == 0)
        return;
    if (col == TCalcBitModel::colWordSize) {
        if (IsWordSizeRow(row) && 8 - row != ws)
            Reinterpret(8 - row);
        return;
    }
    if (col < 1 || col > 8)
        return;
    const int bit = TCalcBitModel::BitOfCell(row, col);
    if (bit >= ws * 8)
        return;
    FModel->SetState(static_cast<qint64>(static_cast<quint64>(IntValue()) ^ (quint64(1) << bit)), ws);
    Reinterpret(ws);
}

void TCalcKeys::SetIntValue(const QVariant& ANumber, int AWordSize)
{
    qint64 value = 0;
    if (ANumber.typeId() == QMetaType::LongLong) {
        // Whole: a double holds only 53 of the 64 bits.
        value = ANumber.toLongLong();
    } else {
        const double d = ANumber.toDouble();
        // Only values a 64-bit integer can hold; the cast of anything else is undefined.
        if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            ClearIntValue();
            return;
        }
        value = std::llrint(d);
    }
    int ws = AWordSize;
    if (ws == -1)
        ws = (value >= -128 && value <= 127)                 ? 1
             : (value >= -32768 && value <= 32767)           ? 2
             : (value >= -2147483648LL && value <= 2147483647) ? 4
                                                               : 8;
    FModel->SetState(value, ws);
}

void TCalcKeys::ClearIntValue()
{
    FModel->SetState(0, 0);
}

void TCalcKeys::Reinterpret(int AWordSize)
{
    const quint64 bits = static_cast<quint64>(IntValue());
    qint64 value = 0;
    switch (AWordSize) {
    case 1:
        value = static_cast<qint8>(bits & 0xFF);
        break;
    case 2:
        value = static_cast<qint16>(bits & 0xFFFF);
        break;
    case 4:
        value = static_cast<qint32>(bits & 0xFFFFFFFFu);
        break;
    case 8:
        value = static_cast<qint64>(bits);
        break;
    default:
        RaiseUnhandledBranch(QStringLiteral("TSuperCalcFrame._ReinterpretIntValue"));
    }
    // Set here, not through the frame's double signal, so 64-bit values stay exact.
    FModel->SetState(value, AWordSize);
    FReinterpreting = true;
    FFrame->ShowResult(QVariant(value), AWordSize, false);
    FReinterpreting = false;
}

void TCalcKeys::ShiftLeft()
{
    const int ws = WordSize();
    if (ws == 0)
        return;
    FModel->SetState(static_cast<qint64>(static_cast<quint64>(IntValue()) << 1), ws);
    Reinterpret(ws);
}

void TCalcKeys::ShiftRight()
{
    const int ws = WordSize();
    if (ws == 0)
        return;
    const quint64 bits = static_cast<quint64>(IntValue());
    quint64 shifted = 0;
    switch (ws) {
    case 1:
        shifted = ((bits & 0xFF) >> 1) | (bits & 0x80);
        break;
    case 2:
        shifted = ((bits & 0xFFFF) >> 1) | (bits & 0x8000);
        break;
    case 4:
        shifted = (bits & 0xFFFFFFFFu) >> 1;
        break;
    default:
        shifted = bits >> 1;
        break;
    }
    FModel->SetState(static_cast<qint64>(shifted), ws);
    Reinterpret(ws);
}

void TCalcKeys::NegateAll()
{
    const int ws = WordSize();
    if (ws == 0)
        return;
    FModel->SetState(static_cast<qint64>(~static_cast<quint64>(IntValue())), ws);
    Reinterpret(ws);
}

QString TCalcKeys::HexText() const
{
    const QString hex = QStringLiteral("%1").arg(static_cast<quint64>(IntValue()), 16, 16, QLatin1Char('0')).toUpper();
    return u'$' + hex.right(WordSize() * 2);
}

QString TCalcKeys::BinText() const
{
    const QString bin = QStringLiteral("%1").arg(static_cast<quint64>(IntValue()), 64, 2, QLatin1Char('0'));
    return bin.right(WordSize() * 8);
}

void TCalcKeys::BufferOp(int AOp)
{
    // The memory keys do not take the focus: a text still being typed into
    // the buffer is taken first. Clearing and undoing do not need it: a text
    // that reads as no number is dropped and they act all the same.
    const bool needsTyped = AOp != boClear && AOp != boUndo;
    if (!BufferTyped(needsTyped) && needsTyped)
        return;
    QVariant result;
    if (AOp == boStore || AOp == boAdd || AOp == boSub) {
        // The result box holds the program's own "." text whatever the
        // user's locale; read with it, "1.234" would be a thousand times more.
        // An integer stays an integer: a double holds only 53 of its bits.
        result = CalcResultNumber(FFrame->ResultBox()->text());
        if (!result.isValid()) {
            Beep();
            return;
        }
        // An empty buffer counts as 0.
        if (AOp != boStore)
            result = BufferSum(FBuffer.isValid() ? FBuffer : QVariant(qint64(0)), result, AOp == boAdd);
        if (!result.isValid()) {
            Beep();
            return;
        }
    }
    if (AOp != boUndo && FBuffer.isValid())
        FBufValStack.append(FBuffer);
    switch (AOp) {
    case boStore:
    case boAdd:
    case boSub:
        FBuffer = result;
        break;
    case boClear:
        FBuffer.clear();
        break;
    case boUndo:
        if (FBufValStack.isEmpty()) {
            Beep();
            return;
        }
        FBuffer = FBufValStack.takeLast();
        break;
    default:
        RaiseUnhandledBranch(QStringLiteral("TSuperCalcFrame._BufferOperation"));
    }
    ShowBuffer();
}

bool TCalcKeys::BufferTyped(bool ABeepOnRefusal)
{
    if (!FBufEdit->isModified())
        return true;
    const QString text = FBufEdit->text().trimmed();
    const QVariant value = CalcTypedNumber(text);
    if (!value.isValid() && !text.isEmpty()) {
        // Refused as the memory refuses a result that is no number, and the
        // buffer's own value shown again: what the box shows is what MR reads.
        if (ABeepOnRefusal)
            Beep();
        ShowBuffer();
        return false;
    }
    // A typed value is undone like any other change of the buffer.
    if (FBuffer.isValid() && !(value.typeId() == FBuffer.typeId() && value == FBuffer))
        FBufValStack.append(FBuffer);
    FBuffer = value;
    ShowBuffer();
    return true;
}

void TCalcKeys::ShowBuffer()
{
    FBufEdit->setText(CalcValueText(FBuffer));
}

void TCalcKeys::ReadBuffer()
{
    // The text the result box shows for the value: the expression language
    // reads it back as the same number whatever the user's locale.
    if (BufferTyped() && FBuffer.isValid())
        FFrame->InsertIntoFormula(u' ' + CalcValueText(FBuffer) + u' ', false);
}
