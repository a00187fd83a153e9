// The UI-text translation tool driven through its window: choosing languages,
// editing target texts in the grid and below it, saving only what changed,
// and a language's texts out to a JSON file and back.
#include <gtest/gtest.h>

#include <optional>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "common/app/bwAppContext.h"
#include "common/base/bwMlsText.h"
#include "common/codec/AbLZMA.h"
#include "common/memtable/bwMemTable.h"
#include "common/ui/progress/bwProgDlg.h"
#include "common/mls/bwDefaultMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/tools/translation/ui/tsUITextEditor.h"
#include "store/tst_docbase_fixture.h"
#include "support/GuiTry.h"
#include "support/TestSupport.h"

namespace {

// Types AText into AWidget key by key; characters beyond ASCII arrive as a
// key event carrying the text, as an input method delivers them.
void TypeText(QWidget* AWidget, const QString& AText)
{
    for (const QChar ch : AText) {
        if (ch.unicode() < 0x80) {
            QTest::keyClick(AWidget, ch.toLatin1());
            continue;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(AWidget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(AWidget, &release);
    }
}

constexpr int Japanese = 1041;
constexpr int English = 1033;
constexpr int Chinese = 2052;

class TranslationEditorTest : public TDocbaseFixture {
protected:
    void SetUp() override
    {
        TDocbaseFixture::SetUp();
        const QString file = FDir.filePath(QStringLiteral("TsComRes.db3"));
        BwzResToFile(QStringLiteral("TsComRes"), file);
        FComRes = std::make_unique<TSQLDatabase>(file);
        AppContext::SetComResDB(FComRes.get());
        // English texts from the common resources, as the program shows them.
        FPrevTexts = SetMlsTextProvider([this](const QString& ACode) {
            const QVariant text = TSQLDataBaseHelper::QueryValue(
                *FComRes,
                QStringLiteral("select FC_TEXT from VW_ALLTEXT where FN_LCID=1033 and FN_PINFOID||'\\'||FC_NAME=?"), {},
                {ACode});
            return text.isValid() && !text.toString().isEmpty() ? text.toString() : ACode;
        });
        FPrevHook = TUITextEditor::SetFileNameHook([this](bool ASave, const QString&, const QString&) {
            FAskedSave.append(ASave);
            return FNextFile;
        });
        FPages = new QStackedWidget(&FWindow);
        FWindow.resize(900, 600);
        FSheet = new TUILangES(FPages);
        FFrame = FSheet->Frame();
        FWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&FWindow, WaitGuardMs));
    }
    void TearDown() override
    {
        for (const TMsgBoxRequest& box : FBoxes.Boxes())
            ADD_FAILURE() << "unexpected box: " << box.Text.toStdString();
        delete FSheet;
        TUITextEditor::SetFileNameHook(FPrevHook);
        SetMlsTextProvider(FPrevTexts);
        AppContext::SetComResDB(nullptr);
        FComRes.reset();
        TDocbaseFixture::TearDown();
    }

    template <class T>
    T* Find(const char* AName)
    {
        auto* w = FFrame->findChild<T*>(QString::fromLatin1(AName));
        EXPECT_NE(w, nullptr) << AName;
        return w;
    }
    void Choose(const char* ACombo, int ALcid)
    {
        auto* combo = Find<QComboBox>(ACombo);
        const int index = combo->findData(QString::number(ALcid));
        ASSERT_GE(index, 0);
        // Picked from the open list: moving through a closed combo with the
        // arrow keys would choose every language on the way.
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_F4);
        QAbstractItemView* list = combo->view();
        ASSERT_TRUE(list->isVisible());
        list->setCurrentIndex(list->model()->index(index, combo->modelColumn()));
        QTest::keyClick(list, Qt::Key_Return);
        ASSERT_EQ(combo->currentIndex(), index);
    }
    void Click(const char* AButton) { QTest::mouseClick(Find<QAbstractButton>(AButton), Qt::LeftButton); }
    int RowOf(const QString& ACode)
    {
        TMemTableEh* t = FFrame->Table();
        for (int i = 0; i < t->RecordCount(); ++i)
            if (t->Rec(i)->Values.value(1).toString() == ACode)
                return i;
        return -1;
    }
    // Types into the target-text cell of ACode's row in the grid (F2, text, Enter).
    void TypeTarget(const QString& ACode, const QString& AText, int AColumn = 4)
    {
        auto* grid = Find<QTableView>("grdUIText");
        const int row = RowOf(ACode);
        ASSERT_GE(row, 0) << ACode.toStdString();
        const QModelIndex index = grid->model()->index(row, AColumn);
        grid->scrollTo(index);
        grid->setCurrentIndex(index);
        // Another test's window may still be the active one, and the focus
        // widget is the active window's: the cell editor is waited for there.
        grid->window()->activateWindow();
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_F2);
        QWidget* editor = nullptr;
        VB_TRY_VERIFY((editor = QApplication::focusWidget()) && editor != grid && grid->isAncestorOf(editor));
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        TypeText(editor, AText);
        QTest::keyClick(editor, Qt::Key_Return);
    }
    // Clicks the cell of ACode's row in AColumn, as a person picks a row.
    void ClickRow(const QString& ACode, int AColumn = 1)
    {
        auto* grid = Find<QTableView>("grdUIText");
        const int row = RowOf(ACode);
        ASSERT_GE(row, 0) << ACode.toStdString();
        const QModelIndex index = grid->model()->index(row, AColumn);
        grid->scrollTo(index);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, grid->visualRect(index).center());
        // The click may re-sort the rows (it posts the row left): the current
        // row is the one clicked wherever it went.
        ASSERT_EQ(grid->model()->index(grid->currentIndex().row(), 1).data().toString().toStdString(),
                  ACode.toStdString());
    }
    // Clicks the title of AColumn (sorts by it; again: the other way round).
    void ClickTitle(int AColumn)
    {
        QHeaderView* header = Find<QTableView>("grdUIText")->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(AColumn) + header->sectionSize(AColumn) / 2,
                                 header->height() / 2));
    }
    QString CodeAt(int ARow) { return FFrame->Table()->Rec(ARow)->Values.value(1).toString(); }
    // Replaces the text of a box below the grid by typing.
    void TypeBelow(const char* AEdit, const QString& AText)
    {
        auto* edit = Find<QPlainTextEdit>(AEdit);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        TypeText(edit, AText);
    }
    QVariant Stored(int ALcid, const QString& ACode, const char* AColumn = "FC_TEXT")
    {
        return TSQLDataBaseHelper::QueryValue(
            *FComRes,
            QStringLiteral("select t.%1 from TB_UITEXT t join TB_METAINFO m using(FN_INFOID) "
                           "where t.FN_LCID=? and m.FN_PINFOID||'\\'||m.FC_NAME=?")
                .arg(QString::fromLatin1(AColumn)),
            {}, {ALcid, ACode});
    }
    qint64 Count(const QString& ASql, const QVariantList& AValues = {})
    {
        return TSQLDataBaseHelper::QueryValue(*FComRes, ASql, {}, AValues).toLongLong();
    }

    std::unique_ptr<TSQLDatabase> FComRes;
    TMsgBoxAnswerer FBoxes;
    QWidget FWindow;
    QStackedWidget* FPages = nullptr;
    TUILangES* FSheet = nullptr;
    TUITextEditor* FFrame = nullptr;
    TUITextEditor::TFileNameHook FPrevHook;
    TMlsTextProvider FPrevTexts;
    QString FNextFile;
    QList<bool> FAskedSave;
};

TEST_F(TranslationEditorTest, ListsEveryChineseTextAndSavesOnlyRowsPostedSinceTheLastSave)
{
    // A code with an English text only is not listed, whatever the source.
    TSQLDataBaseHelper::ExecSql(*FComRes, QStringLiteral("insert into TB_METAINFO(FN_INFOID,FN_PINFOID,FC_NAME,FN_INFOTYPE,FB_UITEXT) "
                                                         "values(990001,427,'OnlyEnglish',1,1)"));
    TSQLDataBaseHelper::ExecSql(*FComRes, QStringLiteral("insert into TB_UITEXT(FN_INFOID,FN_LCID,FC_TEXT) values(990001,1033,'x')"));
    EXPECT_EQ(FFrame->Table()->Active(), false);

    Choose("cbbSrcLang", English);
    EXPECT_FALSE(FFrame->Table()->Active());  // nothing until a target is chosen
    Choose("cbbDestLang", Japanese);
    ASSERT_TRUE(FFrame->Table()->Active());
    EXPECT_EQ(FFrame->Table()->RecordCount(),
              Count(QStringLiteral("select count(*) from VW_ALLTEXT where FN_LCID=2052 and FN_TEXTID is not null")));
    EXPECT_EQ(RowOf(QStringLiteral("427\\OnlyEnglish")), -1);
    EXPECT_FALSE(Find<QAbstractButton>("btnDataSave")->isEnabled());

    TypeTarget(QStringLiteral("427\\shtText"), QStringLiteral("UIテキスト"));
    TypeTarget(QStringLiteral("427\\lblAuthor"), QStringLiteral("作者"));
    EXPECT_TRUE(FSheet->Modified());
    Click("btnDataSave");
    EXPECT_EQ(Stored(Japanese, "427\\shtText").toString(), QStringLiteral("UIテキスト"));
    EXPECT_EQ(Stored(Japanese, "427\\lblAuthor").toString(), QStringLiteral("作者"));
    EXPECT_FALSE(FSheet->Modified());

    // A row saved once is not written again until it is posted again: a
    // change made meanwhile by someone else to it survives the next save.
    TSQLDataBaseHelper::ExecSql(*FComRes, QStringLiteral("update TB_UITEXT set FC_TEXT='elsewhere' where FN_LCID=1041 and "
                                                         "FN_INFOID=(select FN_INFOID from TB_METAINFO where FN_PINFOID=427 and FC_NAME='shtText')"));
    TypeTarget(QStringLiteral("427\\lblTo"), QStringLiteral("宛先"));
    // The remark, edited below the grid, goes with the row's next post.
    TypeTarget(QStringLiteral("427\\lblFrom"), QStringLiteral("元"), 4);
    auto* remark = Find<QPlainTextEdit>("memToRemark");
    remark->setFocus();
    QTest::keyClicks(remark, QStringLiteral("note"));
    Click("btnDataSave");
    EXPECT_EQ(Stored(Japanese, "427\\shtText").toString(), QStringLiteral("elsewhere"));
    EXPECT_EQ(Stored(Japanese, "427\\lblTo").toString(), QStringLiteral("宛先"));
    EXPECT_EQ(Stored(Japanese, "427\\lblFrom", "FC_REMARK").toString(), QStringLiteral("note"));

    // Copying the source text fills the target; switching the target saves
    // the edit to the previous language, not to the new one.
    const int row = RowOf(QStringLiteral("401\\actDataSave"));
    auto* grid = Find<QTableView>("grdUIText");
    grid->setCurrentIndex(grid->model()->index(row, 1));
    Click("btnCopyText");
    Choose("cbbDestLang", 1049);
    EXPECT_EQ(Stored(Japanese, "401\\actDataSave").toString(), Stored(English, "401\\actDataSave").toString());
    EXPECT_FALSE(Stored(1049, "401\\actDataSave").isValid());
    EXPECT_EQ(FFrame->ToLcid(), 1049);
}

TEST_F(TranslationEditorTest, TextTypedBelowTheGridStaysWithItsRowWhenAnotherRowIsClicked)
{
    Choose("cbbSrcLang", English);
    Choose("cbbDestLang", Japanese);
    const QString a = QStringLiteral("427\\shtText");
    const QString b = QStringLiteral("427\\lblAuthor");
    ClickRow(a);
    TypeBelow("memToText", QStringLiteral("AAA"));
    ClickRow(b);
    // The boxes below follow the click to row B.
    EXPECT_EQ(Find<QPlainTextEdit>("memFrText")->toPlainText().toStdString(), Stored(English, b).toString().toStdString());
    EXPECT_EQ(FFrame->Table()->FieldValue(1).toString().toStdString(), b.toStdString());
    TypeBelow("memToText", QStringLiteral("BBB"));
    Click("btnDataSave");
    EXPECT_EQ(Stored(Japanese, a).toString(), QStringLiteral("AAA"));
    EXPECT_EQ(Stored(Japanese, b).toString(), QStringLiteral("BBB"));
}

TEST_F(TranslationEditorTest, TextTypedBelowAGridSortedByTheTargetStaysWithItsRowWhenAnotherRowIsClicked)
{
    Choose("cbbSrcLang", Chinese);
    Choose("cbbDestLang", English);
    constexpr int target = 4;
    ClickTitle(target);
    // A sorts first; what is typed moves it to the end, so the click on B
    // posts a row that leaves from above B and shifts B up by one.
    const QString a = CodeAt(0);
    const QString b = CodeAt(2);
    const QString typed = QStringLiteral("zzzz typed last");
    ClickRow(a);
    TypeBelow("memToText", typed);
    ClickRow(b);
    ASSERT_GT(RowOf(a), RowOf(b));
    EXPECT_EQ(FFrame->Table()->FieldValue(1).toString().toStdString(), b.toStdString());
    EXPECT_EQ(Find<QPlainTextEdit>("memFrText")->toPlainText().toStdString(),
              Stored(Chinese, b).toString().toStdString());
    TypeBelow("memToText", QStringLiteral("BBB"));
    Click("btnDataSave");
    EXPECT_EQ(Stored(English, a).toString(), typed);
    EXPECT_EQ(Stored(English, b).toString(), QStringLiteral("BBB"));
}

TEST_F(TranslationEditorTest, TheCopyButtonsKeepTheirArrowAsTheRowsChange)
{
    // A row with a source text and remark, and one with neither, so that
    // moving between them enables and disables both buttons.
    TSQLDataBaseHelper::ExecSql(*FComRes, QStringLiteral("insert into TB_METAINFO(FN_INFOID,FN_PINFOID,FC_NAME,FN_INFOTYPE,FB_UITEXT) "
                                                         "values(990002,427,'AAFull',1,1),(990003,427,'AAEmpty',1,1)"));
    TSQLDataBaseHelper::ExecSql(*FComRes, QStringLiteral("insert into TB_UITEXT(FN_INFOID,FN_LCID,FC_TEXT,FC_REMARK) values "
                                                         "(990002,2052,'full','remark'),(990003,2052,'empty',null),"
                                                         "(990002,1033,'full','remark'),(990003,1033,'',null)"));
    Choose("cbbSrcLang", English);
    Choose("cbbDestLang", Japanese);
    struct TButton {
        const char* Name;
        QString Hint;
    };
    // The action's caption is the button's tip.
    const TButton buttons[] = {{"btnCopyText", FFrame->Action(QStringLiteral("actCopyText"))->text()},
                               {"btnCopyRemark", FFrame->Action(QStringLiteral("actCopyRemark"))->text()}};
    for (const QString& code : {QStringLiteral("427\\AAFull"), QStringLiteral("427\\AAEmpty"), QStringLiteral("427\\AAFull")}) {
        ClickRow(code);
        const bool full = code.endsWith(QStringLiteral("Full"));
        for (const TButton& button : buttons) {
            SCOPED_TRACE(std::string(button.Name) + " on " + code.toStdString());
            auto* b = Find<QAbstractButton>(button.Name);
            EXPECT_EQ(b->isEnabled(), full);
            EXPECT_EQ(b->text(), QStringLiteral(">"));
            EXPECT_EQ(b->toolTip(), button.Hint);
        }
    }
}

TEST_F(TranslationEditorTest, TheGridHasMostOfTheHeightAndASortKeepsTheCurrentRowInView)
{
    FPages->resize(1240, 640);
    Choose("cbbSrcLang", Chinese);
    Choose("cbbDestLang", English);
    auto* grid = Find<QTableView>("grdUIText");
    auto* above = Find<QWidget>("pnlGrid");
    auto* below = Find<QWidget>("pnlDetail");
    VB_TRY_VERIFY(above->height() >= 2 * below->height()) << above->height() << " " << below->height();
    const int rowsShown = grid->viewport()->height() / grid->rowHeight(0);
    EXPECT_GE(rowsShown, 8);
    // Each box below still shows a few lines.
    const auto* box = Find<QPlainTextEdit>("memToText");
    EXPECT_GE(box->viewport()->height(), 2 * box->fontMetrics().lineSpacing());

    // A row far down, then sorts that move it, with and without an edit
    // pending in it: it stays in view.
    const QString code = CodeAt(FFrame->Table()->RecordCount() - 5);
    ClickRow(code);
    const struct {
        int Column;
        const char* Typed;
    } sorts[] = {{4, nullptr}, {4, nullptr}, {1, "zzz"}, {4, "aaa"}, {1, nullptr}};
    for (const auto& sort : sorts) {
        SCOPED_TRACE(sort.Column);
        if (sort.Typed)
            TypeBelow("memToText", QString::fromLatin1(sort.Typed));
        ClickTitle(sort.Column);
        // The row's code cell: a cell of a hidden column has no place at all.
        const QModelIndex shown = grid->model()->index(grid->currentIndex().row(), 1);
        ASSERT_EQ(shown.data().toString(), code);
        EXPECT_FALSE(grid->isColumnHidden(grid->currentIndex().column()));
        VB_TRY_VERIFY(grid->viewport()->rect().contains(grid->visualRect(shown).center()))
            << shown.row() << " " << grid->visualRect(shown).center().y();
    }
}

TEST_F(TranslationEditorTest, SortByATitleFilterByAWordAndEditAFilteredRow)
{
    Choose("cbbSrcLang", Chinese);
    Choose("cbbDestLang", English);
    auto* grid = Find<QTableView>("grdUIText");
    QHeaderView* header = grid->horizontalHeader();
    constexpr int target = 4;
    const auto shown = [&] {
        QStringList texts;
        for (int row = 0; row < grid->model()->rowCount(); ++row)
            if (!grid->isRowHidden(row))
                texts.append(grid->model()->index(row, target).data().toString());
        return texts;
    };
    const auto ascending = [](const QString& A, const QString& B) { return TMemTableEh::CompareValues(A, B) < 0; };
    const auto clickTitle = [&] {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(target) + header->sectionSize(target) / 2,
                                 header->height() / 2));
    };
    QStringList texts = shown();
    const qsizetype all = texts.size();
    ASSERT_FALSE(std::is_sorted(texts.begin(), texts.end(), ascending));
    // A click on the target language's title sorts by it; a second click the other way round.
    clickTitle();
    texts = shown();
    EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end(), ascending));
    clickTitle();
    texts = shown();
    EXPECT_TRUE(std::is_sorted(texts.rbegin(), texts.rend(), ascending));
    EXPECT_EQ(texts.size(), all);

    // The edit above the target column keeps the rows whose text has the word.
    auto* filter = FFrame->findChild<QLineEdit*>(QStringLiteral("edtFilter%1").arg(target));
    ASSERT_NE(filter, nullptr);
    ASSERT_TRUE(filter->isVisible());
    EXPECT_EQ(filter->mapTo(&FWindow, QPoint()).x(),
              grid->viewport()->mapTo(&FWindow, QPoint(header->sectionViewportPosition(target), 0)).x());
    QTest::mouseClick(filter, Qt::LeftButton);
    QTest::keyClicks(filter, QStringLiteral("remark"));
    texts = shown();
    EXPECT_GE(texts.size(), 3);
    EXPECT_LT(texts.size(), all / 10);
    for (const QString& text : texts)
        EXPECT_TRUE(text.contains(QStringLiteral("remark"), Qt::CaseInsensitive)) << text.toStdString();

    // Rows found by the filter are edited in the grid and below it, and saved.
    const QString source = QStringLiteral("427\\FC_FRREMARK");
    const QString remark = QStringLiteral("401\\FC_REMARK");
    ASSERT_FALSE(grid->isRowHidden(RowOf(source)));
    ASSERT_FALSE(grid->isRowHidden(RowOf(remark)));
    TypeTarget(source, QStringLiteral("Original Remark"));
    ClickRow(remark);
    TypeBelow("memToText", QStringLiteral("Note"));
    Click("btnDataSave");
    EXPECT_EQ(Stored(English, source).toString(), QStringLiteral("Original Remark"));
    EXPECT_EQ(Stored(English, remark).toString(), QStringLiteral("Note"));
    // The rows shown still have the word and stay in order.
    texts = shown();
    EXPECT_TRUE(std::is_sorted(texts.rbegin(), texts.rend(), ascending));
    for (const QString& text : texts)
        EXPECT_TRUE(text.contains(QStringLiteral("remark"), Qt::CaseInsensitive)) << text.toStdString();
}

// Column titles read as plain words in every language: the remark's text,
// shared with a label, shows no accelerator ("备注(&R)" is titled "备注").
TEST_F(TranslationEditorTest, ColumnTitlesShowNoAcceleratorInChinese)
{
    const auto english = SetMlsTextProvider([this](const QString& ACode) {
        const QVariant text = TSQLDataBaseHelper::QueryValue(
            *FComRes, QStringLiteral("select FC_TEXT from VW_ALLTEXT where FN_LCID=2052 and FN_PINFOID||'\\'||FC_NAME=?"),
            {}, {ACode});
        return text.isValid() && !text.toString().isEmpty() ? text.toString() : ACode;
    });
    // The titles are read each time the languages change.
    Choose("cbbSrcLang", Chinese);
    Choose("cbbDestLang", Japanese);
    Choose("cbbDestLang", English);
    QAbstractItemModel* model = Find<QTableView>("grdUIText")->model();
    QStringList titles;
    for (int column : {1, 3, 5})
        titles << model->headerData(column, Qt::Horizontal).toString();
    SetMlsTextProvider(english);
    EXPECT_EQ(titles, (QStringList{"文本代码", "源备注", "备注"}));
}

TEST_F(TranslationEditorTest, SourceAndTargetMustDiffer)
{
    TMsgBoxAnswerer boxes;
    Choose("cbbSrcLang", Chinese);
    Choose("cbbDestLang", Chinese);
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_TRUE(boxes.Boxes()[0].Text.contains(QStringLiteral("Destination language")));
    EXPECT_FALSE(FFrame->Table()->Active());
}

TEST_F(TranslationEditorTest, ExportedTextsReadBackUnchangedAndOtherFilesChangeNothing)
{
    QTemporaryDir dir;
    Choose("cbbSrcLang", Chinese);
    Choose("cbbDestLang", Japanese);
    ASSERT_TRUE(FFrame->Table()->Active());
    ASSERT_GT(FFrame->Table()->RecordCount(), 100);
    TMsgBoxAnswerer boxes;

    // Export needs the author and the e-mail.
    Click("btnExport");
    ASSERT_EQ(boxes.Count(), 1);
    // The label's text, quoted as the message puts it.
    EXPECT_EQ(boxes.Boxes()[0].Text.toStdString(),
              (u'"' + Find<QLabel>("lblAuthor")->text().remove(u'&') + QStringLiteral("\" must have a value!")).toStdString());
    EXPECT_TRUE(FAskedSave.isEmpty());
    Find<QLineEdit>("edtAuthor")->setFocus();
    QTest::keyClicks(Find<QLineEdit>("edtAuthor"), QStringLiteral("Ann"));
    QTest::keyClicks(Find<QLineEdit>("edtAuthEmail"), QStringLiteral("ann@example.org"));

    // Text with a quote, a backslash, a tab and a line break, typed below the grid.
    TypeTarget(QStringLiteral("427\\shtText"), QStringLiteral("x"));
    auto* text = Find<QPlainTextEdit>("memToText");
    text->setFocus();
    text->selectAll();
    TypeText(text, QStringLiteral("say \"hi\" \\ a"));
    QTest::keyClick(text, Qt::Key_Tab);
    QTest::keyClicks(text, QStringLiteral("b"));
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, QStringLiteral("c"));
    const QString tricky = QStringLiteral("say \"hi\" \\ a\tb\nc");
    TypeTarget(QStringLiteral("427\\lblTo"), QStringLiteral("   "));  // blank: left out
    FNextFile = dir.filePath(QStringLiteral("ja.json"));
    Click("btnExport");
    ASSERT_EQ(boxes.Count(), 1) << boxes.Boxes().last().Text.toStdString();

    const QJsonObject o = QJsonDocument::fromJson(ReadWholeFile(FNextFile)).object();
    EXPECT_EQ(o.keys().size(), 7);
    EXPECT_EQ(o.value("ComUIText").toString(), QStringLiteral("TB_TRANSLATION"));
    EXPECT_EQ(o.value("FN_LCID").toInt(), Japanese);
    EXPECT_EQ(o.value("FC_AUTHOR").toString(), QStringLiteral("Ann"));
    const QJsonArray rows = o.value("TB_UITEXT").toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toArray(), QJsonArray({"FC_TXTCODE", "FC_TEXT", "FC_REMARK"}));
    EXPECT_EQ(rows[1].toArray(), QJsonArray({"427\\shtText", tricky, ""}));
    EXPECT_TRUE(ReadWholeFile(FNextFile).startsWith("{\"ComUIText\":\"TB_TRANSLATION\",\"FN_LCID\":1041,"));

    // Back in through Import after the row was changed again; nothing is
    // written until Save.
    TypeTarget(QStringLiteral("427\\shtText"), QStringLiteral("other"));
    Click("btnImport");
    EXPECT_EQ(FFrame->Table()->Rec(RowOf(QStringLiteral("427\\shtText")))->Values.value(4).toString(), tricky);
    Click("btnDataSave");
    EXPECT_EQ(Stored(Japanese, "427\\shtText").toString(), tricky);

    // A file of another language, and a malformed one, change nothing.
    WriteWholeFile(FNextFile, R"({"FN_LCID":1031,"TB_UITEXT":[["h","h","h"],["427\\shtText","de",""]]})");
    Click("btnImport");
    ASSERT_EQ(boxes.Count(), 2);
    EXPECT_TRUE(boxes.Boxes()[1].Text.contains(QStringLiteral("Deutsch")));
    WriteWholeFile(FNextFile, R"({"FN_LCID":1041,"TB_UITEXT":[["h","h","h"],["427\\shtText","ok",""],["427\\lblTo",3]]})");
    Click("btnImport");
    EXPECT_EQ(FFrame->Table()->Rec(RowOf(QStringLiteral("427\\shtText")))->Values.value(4).toString(), tricky);
    WriteWholeFile(FNextFile, R"({"FN_LCID":4294968337,"TB_UITEXT":[]})");
    Click("btnImport");
    EXPECT_FALSE(FSheet->Modified());
    EXPECT_EQ(boxes.Count(), 4);

    // A translator's stray placeholders reach the screen as text, not a crash.
    WriteWholeFile(FNextFile, R"({"FN_LCID":1041,"TB_UITEXT":[["h","h","h"],["427\\shtText","%s%d%x %",""]]})");
    Click("btnImport");
    Click("btnDataSave");
    TSQLDataBaseHelper::SetCfgItem(*FComRes, QStringLiteral("USR.CurTrans"), QStringLiteral("1041"));
    TbwDefaultMLS japanese(*FComRes, Japanese);
    EXPECT_FALSE(japanese.FmtMls(QStringLiteral("427\\shtText"), {}).isEmpty());
    EXPECT_EQ(japanese.FmtMls(QStringLiteral("427\\shtText"), {}), QStringLiteral("%s%d%x %"));
    // With arguments that do not fit, the formatter refuses with its own error.
    EXPECT_THROW(japanese.FmtMls(QStringLiteral("427\\shtText"), {1}), EConvertError);
}

// A translation file of AFill rows naming ACode, then one row for each pair.
QByteArray TranslationFile(int ALcid, const QString& ACode, int AFill, const QList<std::pair<QString, QString>>& ARows)
{
    QJsonArray rows{QJsonArray{"FC_TXTCODE", "FC_TEXT", "FC_REMARK"}};
    for (int i = 0; i < AFill; ++i)
        rows.append(QJsonArray{ACode, QStringLiteral("fill %1").arg(i), ""});
    for (const auto& [code, text] : ARows)
        rows.append(QJsonArray{code, text, ""});
    return QJsonDocument(QJsonObject{{"FN_LCID", ALcid}, {"TB_UITEXT", rows}}).toJson(QJsonDocument::Compact);
}

TEST_F(TranslationEditorTest, LargeImportShowsProgressAndACancelChangesNothing)
{
    QTemporaryDir dir;
    Choose("cbbSrcLang", English);
    Choose("cbbDestLang", Japanese);
    const QString before = FFrame->Table()->Rec(RowOf(QStringLiteral("427\\lblTo")))->Values.value(4).toString();
    FNextFile = dir.filePath(QStringLiteral("big.json"));
    WriteWholeFile(FNextFile, TranslationFile(Japanese, QStringLiteral("427\\shtText"), 20000,
                                              {{QStringLiteral("427\\lblTo"), QStringLiteral("last")}}));
    // Every step is past the threshold, so the progress dialog shows.
    const auto prevTicks = TbwProgressDialog::SetTickSource([] {
        static qint64 now = 0;
        return now += 100000;
    });
    const auto restoreTicks = qScopeGuard([&] { TbwProgressDialog::SetTickSource(prevTicks); });
    bool frameLocked = false;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        TbwProgressDialog* dlg = TbwProgressDialog::Dialog();
        if (!dlg || !dlg->isVisible() || TbwProgressDialog::Cancelled())
            return;
        frameLocked = !FFrame->isEnabled();
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnConfCancel"), Qt::LeftButton);
    });
    canceller.start(0);
    Click("btnImport");
    canceller.stop();
    EXPECT_TRUE(frameLocked);
    EXPECT_EQ(TbwProgressDialog::Dialog(), nullptr);
    EXPECT_TRUE(FFrame->isEnabled());
    EXPECT_FALSE(FSheet->Modified());
    EXPECT_EQ(FFrame->Table()->Rec(RowOf(QStringLiteral("427\\shtText")))->Values.value(4).toString().toStdString(),
              Stored(Japanese, "427\\shtText").toString().toStdString());

    // Without a cancel every row named is taken, the last text of a code
    // named many times winning, and saved.
    Click("btnImport");
    EXPECT_EQ(FFrame->Table()->Rec(RowOf(QStringLiteral("427\\shtText")))->Values.value(4).toString(),
              QStringLiteral("fill 19999"));
    EXPECT_NE(before, QStringLiteral("last"));
    Click("btnDataSave");
    EXPECT_EQ(Stored(Japanese, "427\\shtText").toString(), QStringLiteral("fill 19999"));
    EXPECT_EQ(Stored(Japanese, "427\\lblTo").toString(), QStringLiteral("last"));
}

TEST_F(TranslationEditorTest, ImportShowsItsProgressAtOnceAndACancelWhileReadingChangesNothing)
{
    QTemporaryDir dir;
    Choose("cbbSrcLang", English);
    Choose("cbbDestLang", Japanese);
    FNextFile = dir.filePath(QStringLiteral("big.json"));
    WriteWholeFile(FNextFile, TranslationFile(Japanese, QStringLiteral("427\\shtText"), 20000,
                                              {{QStringLiteral("427\\lblTo"), QStringLiteral("last")}}));
    const QString reading = MlsText(QStringLiteral("427\\ImpReading"));
    // The first time the window is served during the import: the progress
    // window must already be there and still reading the file.
    QString firstLabel;
    bool firstSeen = false;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        if (firstSeen)
            return;
        firstSeen = true;
        TbwProgressDialog* dlg = TbwProgressDialog::Dialog();
        if (!dlg || !dlg->isVisible())
            return;
        firstLabel = dlg->findChild<QLabel*>(QStringLiteral("lblStatus"))->text().trimmed();
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        QTest::mouseClick(dlg->findChild<QPushButton*>("btnConfCancel"), Qt::LeftButton);
    });
    canceller.start(0);
    Click("btnImport");
    canceller.stop();
    ASSERT_TRUE(firstSeen);
    EXPECT_EQ(firstLabel.toStdString(), reading.trimmed().toStdString());
    EXPECT_EQ(TbwProgressDialog::Dialog(), nullptr);
    EXPECT_TRUE(FFrame->isEnabled());
    EXPECT_FALSE(FSheet->Modified());
    EXPECT_NE(FFrame->Table()->Rec(RowOf(QStringLiteral("427\\lblTo")))->Values.value(4).toString(),
              QStringLiteral("last"));

    // The next import, right after, takes the file whole.
    Click("btnImport");
    EXPECT_EQ(FFrame->Table()->Rec(RowOf(QStringLiteral("427\\lblTo")))->Values.value(4).toString(),
              QStringLiteral("last"));
    EXPECT_TRUE(FSheet->Modified());
}

// The sheet closed (its tab, the program) while an import runs, from the
// events the import lets run: the close is refused and stops the import,
// which changes nothing; once it has ended the sheet closes, the parse it
// left behind waited for.
TEST_F(TranslationEditorTest, ClosingTheSheetDuringAnImportStopsItAndClosesOnceItHasEnded)
{
    InitEditorDM(true);
    const auto freeModule = qScopeGuard([] { InitEditorDM(false); });
    QTemporaryDir dir;
    Choose("cbbSrcLang", English);
    Choose("cbbDestLang", Japanese);
    const QString stored = Stored(Japanese, "427\\lblTo").toString();
    FNextFile = dir.filePath(QStringLiteral("big.json"));
    WriteWholeFile(FNextFile, TranslationFile(Japanese, QStringLiteral("427\\shtText"), 20000,
                                              {{QStringLiteral("427\\lblTo"), QStringLiteral("last")}}));
    std::optional<bool> closedMidway;
    bool busyMidway = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (closedMidway)
            return;
        busyMidway = FSheet->Busy();
        closedMidway = EditorDM()->CloseEdtrSheet(FSheet);
    });
    closer.start(0);
    Click("btnImport");
    closer.stop();

    ASSERT_TRUE(closedMidway.has_value());
    EXPECT_TRUE(busyMidway);
    EXPECT_FALSE(*closedMidway);
    EXPECT_FALSE(FSheet->Busy());
    EXPECT_EQ(TbwProgressDialog::Dialog(), nullptr);
    EXPECT_TRUE(FFrame->isEnabled());
    EXPECT_FALSE(FSheet->Modified());
    EXPECT_NE(FFrame->Table()->Rec(RowOf(QStringLiteral("427\\lblTo")))->Values.value(4).toString(),
              QStringLiteral("last"));

    QPointer<TUILangES> sheet = FSheet;
    EXPECT_TRUE(EditorDM()->CloseEdtrSheet(FSheet));
    EXPECT_TRUE(sheet.isNull());
    FSheet = nullptr;
    EXPECT_EQ(Stored(Japanese, "427\\lblTo").toString(), stored);
}

TEST_F(TranslationEditorTest, SavingManyRowsShowsItsProgressAndWritesThemAll)
{
    QTemporaryDir dir;
    Choose("cbbSrcLang", English);
    Choose("cbbDestLang", Japanese);
    QList<std::pair<QString, QString>> rows;
    for (int i = 0; i < FFrame->Table()->RecordCount(); ++i)
        rows.append({CodeAt(i), QStringLiteral("text %1").arg(i)});
    FNextFile = dir.filePath(QStringLiteral("all.json"));
    WriteWholeFile(FNextFile, TranslationFile(Japanese, QString(), 0, rows));
    Click("btnImport");
    ASSERT_TRUE(FSheet->Modified());

    // Every step is past the threshold, so the progress dialog shows.
    const auto prevTicks = TbwProgressDialog::SetTickSource([] {
        static qint64 now = 0;
        return now += 100000;
    });
    const auto restoreTicks = qScopeGuard([&] { TbwProgressDialog::SetTickSource(prevTicks); });
    QString seen;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (TbwProgressDialog* dlg = TbwProgressDialog::Dialog(); dlg && dlg->isVisible())
            seen = dlg->findChild<QLabel*>(QStringLiteral("lblStatus"))->text();
    });
    watcher.start(0);
    Click("btnDataSave");
    watcher.stop();
    EXPECT_FALSE(seen.isEmpty());
    EXPECT_EQ(TbwProgressDialog::Dialog(), nullptr);
    EXPECT_FALSE(FSheet->Modified());
    EXPECT_EQ(Count(QStringLiteral("select count(*) from TB_UITEXT where FN_LCID=? and FC_TEXT like 'text %'"), {Japanese}),
              FFrame->Table()->RecordCount());
}

TEST_F(TranslationEditorTest, ImportRefusesAFileWithAnOverlongText)
{
    QTemporaryDir dir;
    Choose("cbbSrcLang", English);
    Choose("cbbDestLang", Japanese);
    TMsgBoxAnswerer boxes;
    FNextFile = dir.filePath(QStringLiteral("long.json"));
    struct TCase {
        int Length;
        QChar Fill;
        bool Taken;
    };
    // The limit is 64 KiB of UTF-8 a text: "é" takes two bytes.
    for (const TCase& c : {TCase{64 * 1024, u'x', true}, TCase{64 * 1024 + 1, u'x', false},
                           TCase{32 * 1024, QChar(0xE9), true}, TCase{32 * 1024 + 1, QChar(0xE9), false}}) {
        SCOPED_TRACE(c.Length);
        const QString text(c.Length, c.Fill);
        const QString marker = QStringLiteral("short %1").arg(c.Length);
        WriteWholeFile(FNextFile, TranslationFile(Japanese, QString(), 0,
                                                  {{QStringLiteral("427\\lblTo"), marker},
                                                   {QStringLiteral("427\\shtText"), text}}));
        const int shown = boxes.Count();
        Click("btnImport");
        const QString taken = FFrame->Table()->Rec(RowOf(QStringLiteral("427\\shtText")))->Values.value(4).toString();
        EXPECT_EQ(taken == text, c.Taken);
        if (c.Taken) {
            EXPECT_EQ(boxes.Count(), shown);
            continue;
        }
        ASSERT_EQ(boxes.Count(), shown + 1);
        EXPECT_TRUE(boxes.Boxes().last().Text.contains(QStringLiteral("\"427\\shtText\" in the translation file is longer than 64 KB")))
            << boxes.Boxes().last().Text.toStdString();
        // Nothing of the refused file came in.
        EXPECT_NE(FFrame->Table()->Rec(RowOf(QStringLiteral("427\\lblTo")))->Values.value(4).toString(), marker);
    }
}

}  // namespace
